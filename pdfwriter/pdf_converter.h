// QuorvanePDFConverter: turns a list of JPEG files into one PDF (one image per page) with
// document metadata, an sRGB output intent and an XMP metadata stream.
//
// One job per process, driven by flat functions in this order: PDFInitializeW, PDFSetCallBack,
// PDFAddImageW per page, PDFSetMetadataW per Dublin Core element, PDFSetCreatorW, PDFMakeFile,
// PDFClose. PDFStop may come from any thread at any time. W forms take wide strings, A forms
// UTF-8, S forms (C++ only) a std::wstring.
#pragma once

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// Called after each page was written, with the zero-based index of its image.
typedef void (*PDFCallBackProc)(void* user, int pageIndex);

// Starts a new job writing to path (".pdf" appended unless the path ends in exactly ".pdf").
// Version code 0, 4 or 5 writes PDF 1.4, 1 to 3 PDF 1.5 to 1.7. Returns 0 when no file can be
// created there. The file appears under its name only when PDFMakeFile succeeds.
int PDFInitializeW(const wchar_t* path, int version, int flag);
int PDFInitializeA(const char* path, int version, int flag);

// Appends a page. The JPEG is read by PDFMakeFile; its frame header decides the image's pixel
// size and colour space, while width, height and the DPIs give the page size in points.
void PDFAddImageW(const wchar_t* jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent);
void PDFAddImageA(const char* jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent);

// Dublin Core metadata, index 0 to 14: title, creator (the author), subject, description,
// publisher, contributor, date, type, format (fixed, ignored), identifier, source, language,
// relation, coverage, rights. Other indices are ignored.
void PDFSetMetadataW(const wchar_t* text, int index);
void PDFSetMetadataA(const char* text, int index);

// The program that made the document (Info /Creator, xap:CreatorTool); it also stands as
// dc:creator when no author was given.
void PDFSetCreatorW(const wchar_t* text);
void PDFSetCreatorA(const char* text);

void PDFSetCallBack(PDFCallBackProc callback, void* user);

// Writes the file. 1 when it was written completely and is in place; 0 when a page's file is
// missing, not a JPEG, truncated or CMYK, a DPI or size is not positive, there are no pages,
// the version code is unknown, writing failed, it was already made, or the job was stopped.
// On 0 nothing is left at the target path.
int PDFMakeFile(void);

// Asks a running PDFMakeFile to end after the page in progress (it then returns 0).
void PDFStop(void);

// Ends the job; an unfinished file is removed. Returns 0 when no file was open.
int PDFClose(void);

// Why the last PDFInitialize or PDFMakeFile failed, in English; empty after success.
const char* PDFGetLastError(void);

#ifdef __cplusplus
}  // extern "C"

int PDFInitializeS(std::wstring path, int version, int flag);
void PDFAddImageS(std::wstring jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent);
void PDFSetMetadataS(std::wstring text, int index);
void PDFSetCreatorS(std::wstring text);
#endif
