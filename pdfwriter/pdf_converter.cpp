// The exported flat functions: each converts its strings to UTF-8 and hands over to the job.
#include "pdfwriter/pdf_converter.h"

#include "pdfwriter/pdf_converter_app.h"
#include "pdfwriter/pdf_text.h"

using pdfwriter::WideToUtf8;

namespace {

// The exported functions share this one job object, so a second PDFInitialize replaces the job
// rather than opening another beside it.
CPDFConverterApp& App() { return CPDFConverterApp::Instance(); }

// A null pointer from the caller becomes an empty string, because building a string from null is
// undefined behaviour.
std::string FromWide(const wchar_t* text) { return text ? WideToUtf8(text) : std::string(); }
std::string FromUtf8(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

extern "C" {

int PDFInitializeW(const wchar_t* path, int version, int flag) {
    return App().Initialize(FromWide(path), version, flag);
}
int PDFInitializeA(const char* path, int version, int flag) {
    return App().Initialize(FromUtf8(path), version, flag);
}

void PDFAddImageW(const wchar_t* jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent) {
    App().AddImage(FromWide(jpegPath), width, height, xDpi, yDpi, bitsPerComponent);
}
void PDFAddImageA(const char* jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent) {
    App().AddImage(FromUtf8(jpegPath), width, height, xDpi, yDpi, bitsPerComponent);
}

// Must follow PDFInitialize, which resets the metadata, creator, callback and page list to their
// defaults.
void PDFSetMetadataW(const wchar_t* text, int index) { App().SetMetadata(FromWide(text), index); }
void PDFSetMetadataA(const char* text, int index) { App().SetMetadata(FromUtf8(text), index); }

void PDFSetCreatorW(const wchar_t* text) { App().SetCreator(FromWide(text)); }
void PDFSetCreatorA(const char* text) { App().SetCreator(FromUtf8(text)); }

void PDFSetCallBack(PDFCallBackProc callback, void* user) { App().SetCallBack(callback, user); }

int PDFMakeFile(void) { return App().MakeFile(); }

// Sets an atomic flag and returns at once without waiting for PDFMakeFile to end.
void PDFStop(void) { App().Stop(); }

int PDFClose(void) { return App().Close(); }

// The pointer leads into the job's own string, which the next PDFInitialize or PDFMakeFile clears,
// so callers must copy the text before then.
const char* PDFGetLastError(void) { return App().LastError().c_str(); }

}  // extern "C"

// The S forms stand outside extern "C" because std::wstring is a C++ type. They go through
// c_str(), so text ends at its first null character.
int PDFInitializeS(std::wstring path, int version, int flag) {
    return PDFInitializeW(path.c_str(), version, flag);
}
void PDFAddImageS(std::wstring jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent) {
    PDFAddImageW(jpegPath.c_str(), width, height, xDpi, yDpi, bitsPerComponent);
}
void PDFSetMetadataS(std::wstring text, int index) { PDFSetMetadataW(text.c_str(), index); }
void PDFSetCreatorS(std::wstring text) { PDFSetCreatorW(text.c_str()); }
