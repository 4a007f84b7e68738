// The XMP metadata packet of the PDF: basic, Dublin Core, media management, PDF and PDF/A
// identification schemas, with every Dublin Core value in the form XMP defines for it.
#pragma once

#include <array>
#include <string>

namespace pdfwriter {

constexpr int kMetadataCount = 15;
using DublinCore = std::array<std::string, kMetadataCount>;  // UTF-8, index order of the API

struct XmpFields {
    DublinCore dublinCore;  // empty texts are left out
    std::string creatorTool;
    std::string producer;
    std::string date;        // one date for create, modify and metadata: 2024-01-31T12:00:00+00:00
    std::string documentId;  // "uuid:..."
    std::string instanceId;
};

// The Dublin Core elements on one line ("<dc:title>...</dc:title><dc:creator>...").
std::string BuildDublinCore(const DublinCore& dc);
// The whole packet as UTF-8 text.
std::string BuildXmpPacket(const XmpFields& fields);

// True for the date forms XMP accepts: YYYY[-MM[-DD[Thh:mm[:ss[.s+]]TZD]]].
bool IsXmpDate(const std::string& text);

}  // namespace pdfwriter
