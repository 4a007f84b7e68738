/*
 * Builds the XMP packet as one text by appending fixed markup and the caller's fields in order.
 * BuildXmpPacket wraps the line from BuildDublinCore in the element that declares the dc prefix,
 * so that line is not a complete XML document by itself. BuildDublinCore walks the values and a
 * table of element forms by the same index, and asks IsXmpDate whether a date may go in.
 */
#include "pdfwriter/xmp_packet.h"

#include <regex>

#include "pdfwriter/pdf_text.h"

namespace pdfwriter {

namespace {

enum class Form { Simple, LangAlt, Seq, Bag, DateSeq };

// The name follows the dc: prefix, and the form picks the RDF container. A row's position in
// kElements is its index in DublinCore, so reordering rows would put values under the wrong
// elements.
struct Element {
    const char* name;
    Form form;
};

// XMP's Dublin Core schema: which values are language alternatives, ordered or unordered
// arrays, or single texts.
constexpr std::array<Element, kMetadataCount> kElements = {{
    {"title", Form::LangAlt},
    {"creator", Form::Seq},
    {"subject", Form::Bag},
    {"description", Form::LangAlt},
    {"publisher", Form::Bag},
    {"contributor", Form::Bag},
    {"date", Form::DateSeq},
    {"type", Form::Bag},
    {"format", Form::Simple},
    {"identifier", Form::Simple},
    {"source", Form::Simple},
    {"language", Form::Bag},
    {"relation", Form::Bag},
    {"coverage", Form::Simple},
    {"rights", Form::LangAlt},
}};

}  // namespace

bool IsXmpDate(const std::string& text) {
    // The whole text must match, and a time needs a zone: 2024-01 and 2024-01-31T12:00Z pass,
    // 2024-01-31T12:00 does not. Only digits and separators are checked, not calendar ranges. The
    // pattern is compiled once, on first use.
    static const std::regex kDate(
        R"(\d{4}(-\d{2}(-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2}))?)?)?)");
    return std::regex_match(text, kDate);
}

std::string BuildDublinCore(const DublinCore& dc) {
    std::string out;
    for (int i = 0; i < kMetadataCount; ++i) {
        const std::string& value = dc[i];
        if (value.empty()) continue;
        const Element& e = kElements[i];
        // A date that XMP cannot read would make the packet invalid; the text stays in the
        // document it came from.
        if (e.form == Form::DateSeq && !IsXmpDate(value)) continue;
        // Escaped after the date check, which looks at the raw value; "A & B" goes in as "A &amp;
        // B".
        const std::string text = XmlText(value);
        out += "<dc:";
        out += e.name;
        out += '>';
        switch (e.form) {
            case Form::Simple:
                out += text;
                break;
            case Form::LangAlt:
                // A container gets exactly one item: a value such as "a, b" is not split. The
                // x-default language marks the text to use when no other language fits.
                out += "<rdf:Alt><rdf:li xml:lang=\"x-default\">" + text + "</rdf:li></rdf:Alt>";
                break;
            case Form::Seq:
            case Form::DateSeq:
                out += "<rdf:Seq><rdf:li>" + text + "</rdf:li></rdf:Seq>";
                break;
            case Form::Bag:
                out += "<rdf:Bag><rdf:li>" + text + "</rdf:li></rdf:Bag>";
                break;
        }
        out += "</dc:";
        out += e.name;
        out += '>';
    }
    return out;
}

// The date and both identifiers go in unescaped, so the caller must pass text without XML markup
// characters; the tool and producer names pass through XmlText.
std::string BuildXmpPacket(const XmpFields& f) {
    // The begin attribute carries U+FEFF so that readers learn the packet's UTF-16 encoding.
    std::string p = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    p += "\t<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 4.0-c320 44.284297, Sun "
         "Apr 15 2007 17:19:00\">\n";
    p += "\t\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    p += "\t\t\t<rdf:Description rdf:about=\"\" xmlns:xap=\"http://ns.adobe.com/xap/1.0/\">\n";
    p += "\t\t\t\t<xap:ModifyDate>" + f.date + "</xap:ModifyDate>\n";
    p += "\t\t\t\t<xap:CreateDate>" + f.date + "</xap:CreateDate>\n";
    p += "\t\t\t\t<xap:MetadataDate>" + f.date + "</xap:MetadataDate>\n";
    p += "\t\t\t\t<xap:CreatorTool>" + XmlText(f.creatorTool) + "</xap:CreatorTool>\n";
    p += "\t\t\t</rdf:Description>\n";
    p += "\t\t\t<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    // With no usable values this leaves a line of tabs, and the description element around it
    // stays.
    p += "\t\t\t\t" + BuildDublinCore(f.dublinCore) + "\n";
    // The media management description follows on the same line.
    p += "\t\t\t</rdf:Description>";
    p += "<rdf:Description rdf:about=\"\" xmlns:xapMM=\"http://ns.adobe.com/xap/1.0/mm/\">\n";
    p += "\t\t\t\t<xapMM:DocumentID>" + f.documentId + "</xapMM:DocumentID>\n";
    p += "\t\t\t\t<xapMM:InstanceID>" + f.instanceId + "</xapMM:InstanceID>\n";
    p += "\t\t\t</rdf:Description>\n";
    p += "\t\t\t<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
    p += "\t\t\t\t<pdf:Producer>" + XmlText(f.producer) + "</pdf:Producer>\n";
    p += "\t\t\t</rdf:Description>\n";
    p +=
        "\t\t\t<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n";
    // Part 1 with conformance B declares the file as PDF/A-1b; this text only states the claim,
    // and the rest of the PDF has to meet it.
    p += "\t\t\t\t<pdfaid:part>1</pdfaid:part>\n";
    p += "\t\t\t\t<pdfaid:conformance>B</pdfaid:conformance>\n";
    p += "\t\t\t</rdf:Description>\n";
    p += "\t\t</rdf:RDF>\n";
    p += "\t</x:xmpmeta>\n";
    p += "<?xpacket end=\"w\"?>";
    return p;
}

}  // namespace pdfwriter
