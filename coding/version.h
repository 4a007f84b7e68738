// CVersionTarnquile: the coding library's version number.
#pragma once

// Holds no data, so assignment has nothing to copy, and the version is read without an instance.
class CVersionTarnquile {
public:
    CVersionTarnquile() = default;
    CVersionTarnquile(const CVersionTarnquile&) = default;
    CVersionTarnquile& operator=(const CVersionTarnquile&) { return *this; }
    virtual ~CVersionTarnquile();

    static float GetVersion();
};
