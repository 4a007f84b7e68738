/*
 * Builds the XML of a reflowable book in memory and writes it in the legacy code page. AddPage
 * turns one page's media and text objects into a UTF-8 fragment and collects the figures it meets;
 * Finish closes the paragraph left open, BuildBook wraps the fragments together with the metadata,
 * and WriteEBK converts and stores the result, so they must run in that order. A paragraph may run
 * over several pages, which is why its open state lives in the writer. The caller cuts the
 * pictures for the collected figures.
 */
#include "reader/export/ebk_writer.h"

#include <fcntl.h>
#include <pugixml.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/document/viewer_document.h"
#include "reader/export/package_export.h"

namespace {

std::string LowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsWebName(const std::string& s) {
    const std::string lower = LowerCase(s.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Collects the text below a node in document order, nested elements included, so markup inside a
// title is dropped while its words stay.
void AppendNodeText(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
        else if (child.type() == pugi::node_element) AppendNodeText(child, out);
    }
}

}  // namespace

// NextCodePoint moves pos forward, so each turn handles one code point. Quotes are replaced as
// well because the result also lands inside attribute values. A control character such as U+0001
// comes out as U+FFFD.
std::string CEbkWriter::Escape(const std::string& utf8) {
    std::string out;
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t c = platform::NextCodePoint(utf8, pos);
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            default: break;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        platform::AppendUtf8(out, allowed ? c : 0xFFFD);
    }
    return out;
}

// Runs after Escape, on finished XML: escaping afterwards would turn the ampersands of the
// references made here into plain text. U+1F600, where the code page lacks it, becomes the decimal
// reference of 128512.
std::string CEbkWriter::ToLegacy(const std::string& utf8) {
    std::string out;
    if (platform::Utf8ToLegacy(utf8, out)) return out;
    // Character by character: what the code page lacks becomes a numeric reference.
    out.clear();
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = pos;
        const char32_t c = platform::NextCodePoint(utf8, pos);
        std::string bytes;
        if (platform::Utf8ToLegacy(std::string_view(utf8).substr(start, pos - start), bytes)) {
            out += bytes;
        } else {
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(c));
            out += ref;
        }
    }
    return out;
}

std::string CEbkWriter::MediaText(int bookPage) const {
    std::string text;
    if (!m_pMedia) return text;
    for (const tagMediaObject* item : *m_pMedia) {
        if (!item || item->page != bookPage) continue;
        // Addresses keep their case and stay whole; a local file travels under its lower-cased
        // name.
        std::string name = item->name;
        if (!IsWebName(name) && !IsOutsideMediaPath(name)) {
            name = LowerCase(name);
            const size_t slash = name.find_last_of("/\\");
            if (slash != std::string::npos) name = name.substr(slash + 1);
        }
        const int w = item->right - item->left, h = item->bottom - item->top;
        const int n = m_nLargestSide;
        // The size is only ever reduced, by the longer side, and the shape is kept up to
        // truncation. With a limit of 600, an item of 800 by 400 gets the factor 0.75 and becomes
        // 600 by 300; one of 500 by 400 stays as it is.
        double factor = 1;
        if (n > 0 && w > h && n < w) factor = static_cast<double>(n) / w;
        else if (n > 0 && h >= w && n < h) factor = static_cast<double>(n) / h;
        const int sw = static_cast<int>(factor * w), sh = static_cast<int>(factor * h);
        const std::string lower = LowerCase(name), src = Escape(name);
        // Built whole: an address may be as long as the book's media name or the web service's
        // answer.
        const std::string size = " width=\"" + std::to_string(sw) + "\" height=\"" + std::to_string(sh) + "\"";
        text += "<p/>";
        if (lower.find(".swf") != std::string::npos)
            text += "<flash src=\"" + src + "\"" + size + "></flash>";
        else if (lower.find(".mp3") != std::string::npos || lower.find(".wav") != std::string::npos)
            text += "<a href=\"" + src + "\">mp3</a>";
        else
            text += "<movie src=\"" + src + "\"" + size + "></movie>";
    }
    return text;
}

// Takes a page counted from 1 and works with its index from 0. Media come first, then the text
// objects in layer order. The result tells whether the page has text blocks: a page with media
// alone returns false, yet its fragment is kept.
bool CEbkWriter::AddPage(int page) {
    if (!m_pDoc || page - 1 < 0 || page - 1 >= m_pDoc->GetTotalPage()) return false;
    const int book = page - 1;
    std::string text = MediaText(book);
    bool hadText = false;
    m_pDoc->WithTextLayer([&](const DocTextLayer& layer) {
        if (book >= static_cast<int>(layer.pages.size()) || layer.pages[static_cast<size_t>(book)].blocks.empty()) return;
        hadText = true;
        for (const tagTEXT_BLOCK& block : layer.pages[static_cast<size_t>(book)].blocks) {
            for (const tagTEXT_OBJDATA& object : block.objects) {
                // Objects with this bit set are passed over whole. The low three bits hold the
                // kind: 2 is handled as a figure, 1 as a character, and any other kind counts only
                // when its code is a line feed.
                if (object.flags & 0x10) continue;
                const int kind = object.flags & 0x07;
                if (kind == 2) {
                    if (m_bParagraphPending) {
                        text += "<p>";
                        m_bParagraphPending = false;
                    }
                    // The number is the figure's index in m_figures, padded to four digits: index
                    // 7 becomes 0007.jpg. Counter and list must grow together, because the package
                    // export names its picture files by that index.
                    std::string number = std::to_string(m_nFigureCount++);
                    if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
                    text += "<img src=\"" + number + ".jpg\"/>";
                    m_figures.push_back(object);
                    m_figurePages.push_back(page);
                    continue;
                }
                if (kind != 1 && object.code != 10) continue;
                if (object.code == 13) continue;  // a carriage return is nothing
                // The first paragraph opens before the first thing written, a line feed
                // included, so the text is well-formed from its start.
                if (m_bParagraphPending) {
                    text += "<p>";
                    m_bParagraphPending = false;
                }
                // A line feed ends the paragraph and opens the next at once, so from the first
                // object written a paragraph stays open until Finish, across page ends too.
                if (object.code == 10) {
                    text += "</p>\n<p>";
                    continue;
                }
                std::string one;
                const char16_t unit = static_cast<char16_t>(object.code);
                one = platform::Utf16ToUtf8(std::u16string_view(&unit, 1));
                text += Escape(one);
            }
        }
    });
    if (!text.empty()) m_pageTexts.push_back(text);
    return hadText;
}

// Call it once, after the last AddPage and before BuildBook. If no paragraph was opened, a lone
// closing tag would spoil the XML, so nothing is added.
void CEbkWriter::Finish() {
    if (!m_bParagraphPending) m_pageTexts.push_back("</p>\n");
}

bool CEbkWriter::BuildBook() {
    if (!m_pDoc || m_pDoc->IsClosing()) return false;
    std::string xml = "<?xml version=\"1.0\"?>\n<book>\n<extended_version/>\n";
    std::u16string meta;
    m_pDoc->GetXmlMetaData(meta);
    pugi::xml_document doc;
    const std::string metaUtf8 = platform::Utf16ToUtf8(meta);
    if (!meta.empty() && doc.load_buffer(metaUtf8.data(), metaUtf8.size(), pugi::parse_default, pugi::encoding_utf8)) {
        std::string title, creator, publisher, date;
        struct Walker : pugi::xml_tree_walker {
            std::string *title, *creator, *publisher, *date;
            bool for_each(pugi::xml_node& node) override {
                if (node.type() != pugi::node_element) return true;
                const std::string name = LowerCase(node.name());
                std::string* into = name == "dc:title" ? title : name == "dc:creator" ? creator
                                    : name == "dc:publisher"     ? publisher
                                    : name == "dc:date"          ? date
                                                                 : nullptr;
                // Clearing first means that of several elements with the same name the last one
                // wins, rather than their texts running together.
                if (into) {
                    into->clear();
                    AppendNodeText(node, *into);
                }
                return true;
            }
        } walker;
        walker.title = &title;
        walker.creator = &creator;
        walker.publisher = &publisher;
        walker.date = &date;
        doc.traverse(walker);
        // Without a title in the metadata the document's own is used; if that is an http address,
        // only what follows its last slash is kept.
        if (title.empty()) {
            title = m_pDoc->GetDocTitle();
            if (LowerCase(title).rfind("http://", 0) == 0) title = title.substr(title.find_last_of('/') + 1);
        }
        xml += "<bookinfo>\n<cover>\n";
        if (m_bCover) {
            m_coverName = "cover.jpg";
            xml += "<coverimg src=\"" + m_coverName + "\"/>\n<nextpage/>\n<p></p>\n<p></p>\n";
        }
        xml += "<title><p align=\"center\"><font size=\"15\"><b>" + Escape(title) + "</b></font></p></title>\n";
        if (!creator.empty())
            xml += "<authgrp>\n<author role=\"지음\"><p align=\"center\"><font size=\"15\"><b>" + Escape(creator) +
                   "</b></font></p></author>\n</authgrp>\n";
        xml += "</cover>\n<nextpage/>\n<front>\n";
        if (!publisher.empty() || !date.empty()) {
            xml += "<pubfront>\n";
            if (!date.empty())
                xml += "<edition>\n<publishing><p><font size=\"13\">" + Escape(date) +
                       "</font></p></publishing>\n</edition>\n<p></p>\n";
            if (!publisher.empty())
                xml += "<pubname><p><font size=\"13\">" + Escape(publisher) + "</font></p></pubname>\n";
            xml += "</pubfront>\n";
        }
        xml += "</front>\n</bookinfo>\n<nextpage/>\n";
    }
    if (m_pDoc->HasTextLayer()) {
        xml += "<contents>\n<chapter>\n";
        for (const std::string& text : m_pageTexts) xml += text;
        xml += "</chapter>\n</contents>\n";
    }
    xml += "</book>\n";
    m_xml = std::move(xml);
    return true;
}

// BuildBook must have succeeded before, since an empty text counts as a failure. The mode keeps
// the file to its owner, and O_NOFOLLOW makes the open fail when the last part of the path is a
// symbolic link.
bool CEbkWriter::WriteEBK(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LogPrintf("WriteEBK fileopen Err");
        return false;
    }
    std::string bytes = ToLegacy(m_xml);
    if (bytes.empty()) {
        LogPrintf("meerlen");
        ::close(fd);
        return false;
    }
    // The text, its terminating zero and two more zeros.
    bytes.append(3, '\0');
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from what is done. A result of
    // 0 counts as an error, since repeating it might never end.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LogPrintf("webker");
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        LogPrintf("webker");
        return false;
    }
    return true;
}
