#!/usr/bin/env python3
"""Writes the shell's menus (no-document menu 1306, document menu 1307) into the ui.xrc of
both language libraries, from one table so both keep the same ids and positions.
Run from anywhere: python3 res/tools/make_shell_menus.py
"""
import os
from xml.sax.saxutils import escape

SEP = ("sep",)


def item(cid, eng, kor, kind=""):
    return ("item", cid, eng, kor, kind)


def popup(eng, kor, *items):
    return ("popup", eng, kor, list(items))


TOOLBARS_NODOC = popup("&Toolbars", "도구 모음(&T)",
                       item(32887, "&Main toolbar", "주 도구 모음(&M)", "check"))

NO_DOCUMENT = popup("Menu", "메뉴",
    item(57601, "&Open...\tCtrl+O", "열기(&O)...\tCtrl+O"),
    TOOLBARS_NODOC,
    popup("&Recent documents", "최근 문서(&R)",
          item(57616, "(none)", "(없음)")),
    SEP,
    item(57664, "&About Quorvane Reader...", "Quorvane Reader 정보(&A)..."),
    SEP,
    item(57665, "E&xit", "끝내기(&X)"),
)

FILE = popup("&File", "파일(&F)",
    item(57601, "&Open...\tCtrl+O", "열기(&O)...\tCtrl+O"),
    popup("&Recent documents", "최근 문서(&R)", item(57616, "(none)", "(없음)")),
    item(32777, "&Library", "서재(&L)", "check"),
    item(32813, "Save &a copy...", "사본 저장(&A)..."),
    item(32812, "&Export...", "내보내기(&E)..."),
    item(32818, "Copy page &picture...", "페이지 그림 복사(&P)..."),
    item(32864, "&Import annotations...", "주석 가져오기(&I)..."),
    item(32863, "E&xport annotations...", "주석 내보내기(&X)..."),
    item(32814, "Document &information...", "문서 정보(&N)..."),
    item(57607, "&Print...", "인쇄(&P)..."),
    SEP,
    item(57602, "&Close\tCtrl+W", "닫기(&C)\tCtrl+W"),
    item(32854, "Close &all", "모두 닫기(&L)"),
    SEP,
    item(57665, "E&xit", "끝내기(&X)"),
)

EDIT = popup("&Edit", "편집(&E)",
    item(57634, "&Copy\tCtrl+C", "복사(&C)\tCtrl+C"),
    item(57642, "Select &all\tCtrl+A", "모두 선택(&A)\tCtrl+A"),
    SEP,
    item(32811, "&Search...", "검색(&S)...", "check"),
    item(32844, "&Find in files...", "파일에서 찾기(&F)..."),
    item(32828, "&Metadata search...", "메타데이터 검색(&M)..."),
)

VIEW = popup("&View", "보기(&V)",
    item(32846, "&Contents...", "목차(&C)..."),
    item(32887, "&Main toolbar", "주 도구 모음(&M)", "check"),
    item(32888, "&Page toolbar", "페이지 도구 모음(&P)", "check"),
    item(32889, "&View-mode toolbar", "보기 모드 도구 모음(&V)", "check"),
    item(32901, "Page &slider", "페이지 슬라이더(&S)", "check"),
    item(32907, "All &bars", "모든 도구 모음(&B)"),
    SEP,
    item(32798, "Zoom &in", "확대(&I)"),
    item(32799, "Zoom &out", "축소(&O)"),
    item(32800, "&Zoom...", "배율(&Z)..."),
    item(32797, "&Whole page", "페이지 전체(&W)"),
    item(32793, "Fit &height", "높이에 맞춤(&H)"),
    item(32794, "Fit wi&dth", "너비에 맞춤(&D)"),
    SEP,
    item(32791, "&Full screen\tAlt+Enter", "전체 화면(&F)\tAlt+Enter"),
    item(32792, "De&fault view", "기본 보기(&F)"),
    item(32802, "&Options...", "옵션(&O)..."),
    item(32786, "&Go to page...", "페이지로 이동(&G)..."),
    popup("Page &turning", "페이지 넘기기(&T)",  # position 18
          item(32783, "&First page", "첫 페이지(&F)"),
          item(32784, "&Previous page", "이전 페이지(&P)"),
          item(32785, "&Next page", "다음 페이지(&N)"),
          item(32787, "&Last page", "마지막 페이지(&L)")),
    SEP,
    popup("View &mode", "보기 모드(&M)",  # position 20
          item(32773, "&Two pages", "두 페이지(&T)", "radio"),
          item(32772, "&One page", "한 페이지(&O)", "radio"),
          item(32774, "&Continuous", "연속(&C)", "radio"),
          item(32775, "Continuous t&wo pages", "연속 두 페이지(&W)", "radio"),
          item(32776, "&Reflow", "리플로(&R)", "radio"),
          item(32899, "Reflow &one column", "리플로 한 단(&N)", "radio"),
          item(32900, "Reflow two &columns", "리플로 두 단(&L)", "radio"),
          item(32902, "&Group", "그룹(&G)", "radio")),
    SEP,
    popup("Page &placement", "페이지 배치(&P)",  # position 22
          # positions 0 to 2: the alignment choices, 4 to 6: the fit choices
          item(32855, "Align &left", "왼쪽 정렬(&L)", "radio"),
          item(32856, "Align &right", "오른쪽 정렬(&R)", "radio"),
          item(32857, "Align &centre", "가운데 정렬(&C)", "radio"),
          SEP,
          item(32858, "Fit &width", "너비 맞춤(&W)", "radio"),
          item(32859, "Fit &height", "높이 맞춤(&H)", "radio"),
          item(32860, "&Whole page", "페이지 맞춤(&P)", "radio")),
)

ANNOTATE = popup("&Annotate", "주석(&A)",
    popup("&Pointer", "포인터(&P)",  # position 0
          item(32810, "&Hand", "손(&H)", "radio"),
          item(32808, "&Text selection", "텍스트 선택(&T)", "radio"),
          item(32809, "&Figure", "그림(&F)", "radio")),
    item(32820, "&Bookmark", "책갈피(&B)"),
    item(32830, "&Scribble", "낙서(&S)"),
    item(32823, "&Light pen", "형광펜(&L)"),
    item(32824, "&Underline", "밑줄(&U)"),
    item(32825, "&Memo", "메모(&M)"),
    item(32831, "&Eraser", "지우개(&E)"),
    popup("Pen &width", "펜 굵기(&W)",  # position 7
          item(32839, "1 pixel", "1 픽셀", "radio"),
          item(32840, "3 pixels", "3 픽셀", "radio"),
          item(32841, "5 pixels", "5 픽셀", "radio"),
          item(32842, "10 pixels", "10 픽셀", "radio")),
    item(32837, "&Colour...", "색(&C)..."),
    item(32817, "Area &capture", "영역 캡처(&A)", "check"),
    item(32832, "Annotation &list...", "주석 목록(&L)..."),
)

WINDOW = popup("&Window", "창(&W)",
    item(32853, "&Next document", "다음 문서(&N)"),
)

DOCUMENT = popup("Menu", "메뉴",
    FILE, EDIT, VIEW, ANNOTATE, WINDOW,
    SEP,
    item(57664, "&About Quorvane Reader...", "Quorvane Reader 정보(&A)..."),
)


def emit(node, lang, depth, out, name=None):
    pad = "  " * depth
    if node == SEP:
        out.append(pad + '<object class="separator"/>')
        return
    if node[0] == "item":
        _, cid, eng, kor, kind = node
        label = eng if lang == 0 else kor
        out.append(pad + '<object class="wxMenuItem" name="%d">' % cid)
        out.append(pad + "  <label>%s</label>" % escape(label))
        if kind == "check":
            out.append(pad + "  <checkable>1</checkable>")
        if kind == "radio":
            out.append(pad + "  <radio>1</radio>")
        out.append(pad + "</object>")
        return
    _, eng, kor, items = node
    attr = ' name="%s"' % name if name else ""
    out.append(pad + '<object class="wxMenu"%s>' % attr)
    out.append(pad + "  <label>%s</label>" % escape(eng if lang == 0 else kor))
    for child in items:
        emit(child, lang, depth + 1, out)
    out.append(pad + "</object>")


# The memo note's font-size dialog (140): a label and the combo box (1001) of heights in
# pixels; the note checks what is typed into it.
FONT_SIZE_DIALOG = ("Font Size", "글꼴 크기", "Font size (pixels):", "글꼴 크기(픽셀):",
                    (6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 72))


def emit_font_size_dialog(lang, out):
    title_eng, title_kor, label_eng, label_kor, sizes = FONT_SIZE_DIALOG
    out.append('  <object class="wxDialog" name="140">')
    out.append("    <title>%s</title>" % escape(title_eng if lang == 0 else title_kor))
    out.append('    <object class="wxStaticText" name="-1">')
    out.append("      <label>%s</label>" % escape(label_eng if lang == 0 else label_kor))
    out.append("    </object>")
    out.append('    <object class="wxComboBox" name="1001">')
    out.append("      <content>")
    for size in sizes:
        out.append("        <item>%d</item>" % size)
    out.append("      </content>")
    out.append("    </object>")
    out.append("  </object>")


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    for lang, lib in enumerate(("Resource2DENG", "Resource2DKOR")):
        out = ['<?xml version="1.0" encoding="UTF-8"?>',
               "<!-- Written by res/tools/make_shell_menus.py; edit the table there. -->",
               '<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">']
        for name, top in (("1306", NO_DOCUMENT), ("1307", DOCUMENT)):
            # A menu resource is a bar of popups; the frame uses its first popup.
            out.append('  <object class="wxMenu" name="%s">' % name)
            emit(top, lang, 2, out)
            out.append("  </object>")
        emit_font_size_dialog(lang, out)
        out.append("</resource>")
        with open(os.path.join(root, lib, "ui.xrc"), "w", encoding="utf-8") as f:
            f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
