// The one PDF job of the process behind the flat functions of pdf_converter.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pdfwriter/output_file.h"
#include "pdfwriter/pdf_converter.h"
#include "pdfwriter/xmp_packet.h"

// Holds the state of one job from Initialize until the next Initialize. There is no lock: apart
// from Stop, calls must not overlap.
class CPDFConverterApp {
public:
    static CPDFConverterApp& Instance();

    int Initialize(const std::string& path, int version, int flag);
    void AddImage(const std::string& jpegPath, int width, int height, int xDpi, int yDpi,
                  int bitsPerComponent);
    void SetMetadata(const std::string& text, int index);
    void SetCreator(const std::string& text);
    void SetCallBack(PDFCallBackProc callback, void* user);
    int MakeFile();
    // May run beside MakeFile because it touches nothing but the atomic flag. Initialize sets the
    // flag again, so a stop sent before it is lost, while one sent between Initialize and MakeFile
    // still counts.
    void Stop() { m_continue.store(0, std::memory_order_relaxed); }
    int Close();
    const std::string& LastError() const { return m_lastError; }

private:
    struct ImageEntry {
        std::string path;
        int width, height, xDpi, yDpi, bitsPerComponent;
    };

    void Reset();
    // Returns false in every case.
    bool Fail(const std::string& why);
    int BeginObject();
    void BeginObject(int number);
    void EndObject();
    bool WriteProfile();
    void WriteOutputIntent();
    bool WritePage(size_t index, std::vector<uint8_t>& buffer);
    bool WriteImage(const ImageEntry& image, std::vector<uint8_t>& buffer, bool& grey);
    void WriteMetadata();
    void WritePagesTree();
    void WriteCatalog();
    void WriteInfo();
    void WriteTrailer();
    std::string DublinCoreCreator() const;

    // 1 lets the job run, 0 asks it to stop after the current page.
    std::atomic<int> m_continue{0};
    int m_iccDataSize = 0;
    std::string m_outputPath;
    int m_version = 5;
    int m_flag = 0;
    std::string m_header = "%PDF-1.4";
    pdfwriter::OutputFile m_file;
    bool m_made = false;
    int m_iccObject = 0;
    int m_intentObject = 0;
    int m_metadataObject = 0;
    // Fixed numbers for objects written after the pages; Reset must reserve a slot in m_offsets
    // for each of them.
    static constexpr int kInfoObject = 3;
    static constexpr int kCatalogObject = 1;
    static constexpr int kPagesObject = 2;
    // Byte offset of object n at index n - 1; 0 until a reserved object is written.
    std::vector<uint64_t> m_offsets;
    std::vector<ImageEntry> m_images;
    std::vector<int> m_contentObjects;
    std::vector<int> m_imageObjects;
    // In page order, which becomes the order of /Kids.
    std::vector<int> m_pageObjects;
    uint64_t m_xrefPosition = 0;
    pdfwriter::DublinCore m_metadata;
    std::string m_producer;
    std::string m_creatorTool;
    std::string m_xmpDate;
    std::string m_infoDate;
    std::string m_xmp;
    std::string m_dublinCore;
    PDFCallBackProc m_callback = nullptr;
    void* m_callbackUser = nullptr;
    // First failure since the last Initialize or MakeFile began.
    std::string m_lastError;
};
