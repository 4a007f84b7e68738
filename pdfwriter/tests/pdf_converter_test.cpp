#include "pdfwriter/pdf_converter.h"
