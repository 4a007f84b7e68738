/*
 * Supplies the out-of-line destructor and the fixed version number, 5.01.
 */
#include "coding/version.h"

CVersionTarnquile::~CVersionTarnquile() = default;

float CVersionTarnquile::GetVersion() { return 5.01f; }
