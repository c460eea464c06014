/*
 * Turns an export document into the bytes of a PPTX package, built wholly in memory. render_pptx
 * picks a palette, lists and writes the fixed parts, then has slide_xml lay out each slide's
 * heading, bullets and chart by way of a SlideWriter that appends shapes to a pugixml tree. Each
 * part's XML passes through one of the two part overloads and is handed to ZipPackage, whose
 * finish writes the archive and reads it back. Parts point at each other by rId numbers that
 * relationships gives out by position, so those lists and the ids written in the XML must change
 * together.
 */
#include "worker_program/pptx_export.hpp"

#include "text/text.hpp"
#include "worker_program/pdf_export.hpp"

#include <pugixml.hpp>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

namespace nolvex::worker_program {

namespace {

// ---- Namespaces, types and fixed parts of the package ----

constexpr const char* kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kNsRels = "http://schemas.openxmlformats.org/package/2006/relationships";
// Stem of the relationship types: a word such as `slide` is appended directly, so the closing
// slash has to stay.
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Stem of the content types, completed by endings such as `slide+xml`; the closing dot belongs to
// it.
constexpr const char* kPml = "application/vnd.openxmlformats-officedocument.presentationml.";

// The theme every slide's fonts and scheme colours come from; the slides set their own colours.
constexpr const char* kTheme = R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Nolvex">
<a:themeElements>
<a:clrScheme name="Nolvex">
<a:dk1><a:srgbClr val="1B2430"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>
<a:dk2><a:srgbClr val="1B2430"/></a:dk2><a:lt2><a:srgbClr val="F3F4F6"/></a:lt2>
<a:accent1><a:srgbClr val="335C46"/></a:accent1><a:accent2><a:srgbClr val="A45A24"/></a:accent2>
<a:accent3><a:srgbClr val="7DD3A7"/></a:accent3><a:accent4><a:srgbClr val="B07A2A"/></a:accent4>
<a:accent5><a:srgbClr val="5B6472"/></a:accent5><a:accent6><a:srgbClr val="2F6FEB"/></a:accent6>
<a:hlink><a:srgbClr val="2F6FEB"/></a:hlink><a:folHlink><a:srgbClr val="7A4FB8"/></a:folHlink>
</a:clrScheme>
<a:fontScheme name="Nolvex">
<a:majorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface="Arial"/></a:majorFont>
<a:minorFont><a:latin typeface="Arial"/><a:ea typeface=""/><a:cs typeface="Arial"/></a:minorFont>
</a:fontScheme>
<a:fmtScheme name="Nolvex">
<a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst>
<a:lnStyleLst><a:ln w="9525"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="19050"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="28575"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln></a:lnStyleLst>
<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>
<a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:bgFillStyleLst>
</a:fmtScheme>
</a:themeElements>
<a:objectDefaults/><a:extraClrSchemeLst/>
</a:theme>)";

// The group root that a shape tree must open with. It declares no namespaces, so it can only stand
// inside an element that binds p and a. It takes shape id 1, which is why SlideWriter numbers from
// 2.
constexpr const char* kEmptyTree =
    R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
    R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr></p:spTree>)";

const std::string kPmlNamespaces = std::string(R"(xmlns:a=")") + kNsA + R"(" xmlns:r=")" + kNsR + R"(" xmlns:p=")" + kNsP + "\"";

// The layout id must differ from the master id 2147483648 given in presentation.xml, as both share
// one range. Its rId1 is the first entry of the master's own relationships, so the layout has to
// stay first in that list.
std::string slide_master() {
  return "<p:sldMaster " + kPmlNamespaces + "><p:cSld>" + kEmptyTree +
         R"(</p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" )"
         R"(accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)"
         R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)"
         R"(<p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz="3200"/></a:lvl1pPr></p:titleStyle>)"
         R"(<p:bodyStyle><a:lvl1pPr><a:defRPr sz="2000"/></a:lvl1pPr></p:bodyStyle>)"
         R"(<p:otherStyle><a:lvl1pPr><a:defRPr sz="1800"/></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>)";
}

std::string slide_layout() {
  return "<p:sldLayout " + kPmlNamespaces + R"( type="blank" preserve="1"><p:cSld name="Blank">)" + kEmptyTree +
         R"(</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)";
}

// ---- Geometry (EMU) and colours ----

constexpr std::int64_t kSlideWidth = 12192000;  // 13.333 in: 16:9
constexpr std::int64_t kSlideHeight = 6858000;  // 7.5 in
constexpr std::int64_t kMargin = 609600;        // 0.667 in
// 12192000 - 2 * 609600 = 10972800 EMU between the side margins.
constexpr std::int64_t kInnerWidth = kSlideWidth - 2 * kMargin;
// The heading box ends at 380000 + 1000000 = 1380000, which leaves 120000 clear above the body.
constexpr std::int64_t kBodyTop = 1500000;
// 6858000 - 480000 = 6378000; the number box is 320000 high and so ends at 6698000, inside the
// slide.
constexpr std::int64_t kFooterTop = kSlideHeight - 480000;
constexpr std::int64_t kColumnGap = 300000;

// Colours as RRGGBB without a hash, the form a:srgbClr takes. The members are filled by position
// in palette, so a new one must be added at the same place in all three lists.
struct Palette {
  const char* text;
  const char* background;
  const char* accent;  // the bar, the headings and the first series
  const char* second;  // the second series of a comparison
  const char* track;
  const char* muted;
  const char* on_accent;
};

Palette palette(ExportStyle style) {
  switch (style) {
    case ExportStyle::warm:
      return {"3F2D20", "FFF4DF", "A45A24", "335C46", "F1E2C6", "7A6655", "FFF4DF"};
    case ExportStyle::dark:
      return {"F5F7FA", "17202A", "7DD3A7", "F2C66D", "2A3744", "A9B3BF", "17202A"};
    // Classic shares the final return, so a value outside the listed styles also gets a usable
    // palette.
    case ExportStyle::classic:
      break;
  }
  return {"1B2430", "FFFFFF", "335C46", "B07A2A", "E3E8E4", "5B6472", "FFFFFF"};
}

// ---- XML pieces ----

std::string xml_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  // Raw format adds no indentation or line breaks, so no stray white space gets between the
  // elements.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// A part from text of our own; parsing it keeps every part well-formed and declared the same way.
std::string part(const std::string& body) {
  // pugixml's default parsing drops text nodes made only of white space, so the line breaks in
  // kTheme don't reach the package.
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_string(body.c_str());
  if (!parsed) throw std::logic_error(std::string("a fixed package part is not well-formed: ") + parsed.description());
  // The declaration must be the first node. Since the document then has one, pugixml doesn't write
  // its own default, which would lack `standalone`.
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  return xml_text(doc);
}

// For trees built node by node. It adds the declaration to the caller's document itself, so call
// it once per document, when the tree is complete.
std::string part(pugi::xml_document& doc) {
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  decl.append_attribute("standalone") = "yes";
  return xml_text(doc);
}

// Appends at the end, so the order of calls is the order of elements in the file. The Office
// schemas fix that order in many places, and moving a call can make a part invalid. A node is a
// light handle: passing it by value still edits the same tree.
pugi::xml_node child(pugi::xml_node parent, const char* name) { return parent.append_child(name); }

void attr(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name) = value.c_str();
}
// Chosen for plain integers such as 45720, while literals such as "1" go to the string overload.
void attr(pugi::xml_node node, const char* name, std::int64_t value) {
  node.append_attribute(name) = static_cast<long long>(value);
}

void solid_fill(pugi::xml_node parent, const char* color) {
  attr(child(child(parent, "a:solidFill"), "a:srgbClr"), "val", color);
}

// Left, top, width and height in EMU, measured from the slide's top left corner in both reading
// directions.
struct Rect {
  std::int64_t x, y, cx, cy;
};

// Lays out the shapes of one slide, numbering them.
class SlideWriter {
 public:
  // Keeps a reference to the palette, which must outlive the writer; render_pptx holds it for the
  // whole run.
  SlideWriter(pugi::xml_node tree, const Palette& colors) : tree_(tree), colors_(colors) {}

  void rectangle(const Rect& r, const char* fill, const char* geometry = "rect") {
    pugi::xml_node sp = shape("Shape", false);
    pugi::xml_node pr = geometry_of(sp, r, geometry);
    solid_fill(pr, fill);
    // An explicit empty outline keeps the shape without a border.
    child(child(pr, "a:ln"), "a:noFill");
  }

  // One paragraph of a text box. At most one of the two flags should be set: bullets_of makes them
  // opposites, while headings, labels and numbers leave both false and get no indent.
  struct Run {
    std::string text;
    Direction dir = Direction::ltr;
    bool bullet = false;
    bool continuation = false;  // a further line of a bullet: indented, no bullet
  };

  // A text box; `size` in hundredths of a point.
  void text_box(const Rect& r, const std::vector<Run>& paragraphs, int size, bool bold, const char* color,
                const char* anchor = "t", const char* fill = nullptr, bool centred = false) {
    pugi::xml_node sp = shape("Text", true);
    // A fill also changes the outline to rounded corners; only the steps of a flow pass one.
    pugi::xml_node pr = geometry_of(sp, r, fill ? "roundRect" : "rect");
    if (fill) {
      solid_fill(pr, fill);
      child(child(pr, "a:ln"), "a:noFill");
    } else {
      child(pr, "a:noFill");
    }
    pugi::xml_node body = child(sp, "p:txBody");
    pugi::xml_node body_pr = child(body, "a:bodyPr");
    attr(body_pr, "wrap", "square");
    // Insets of 45720 EMU, 0.05 inch, on each side.
    attr(body_pr, "lIns", 45720);
    attr(body_pr, "rIns", 45720);
    attr(body_pr, "tIns", 45720);
    attr(body_pr, "bIns", 45720);
    attr(body_pr, "anchor", anchor);
    // Text height isn't measured here; this lets the viewer shrink text that overflows its box.
    // body_size only makes a rough choice beforehand.
    child(body_pr, "a:normAutofit");
    child(body, "a:lstStyle");
    for (const Run& run : paragraphs) {
      pugi::xml_node p = child(body, "a:p");
      pugi::xml_node ppr = child(p, "a:pPr");
      const bool rtl = run.dir == Direction::rtl;
      if (run.bullet || run.continuation) {
        // A hanging indent: the margin of 342900 and the first-line offset of -342900 put the
        // bullet at 0 and wrapped lines at 342900. A continuation has offset 0, so its first line
        // starts under the bullet's text.
        attr(ppr, "marL", 342900);
        attr(ppr, "indent", run.bullet ? -342900 : 0);
      }
      attr(ppr, "algn", centred ? "ctr" : rtl ? "r" : "l");
      // Said either way: a right-to-left presentation would make a paragraph without it run right to left.
      attr(ppr, "rtl", rtl ? "1" : "0");
      // Spacing, colour, font and character are appended in the order the schema asks for within
      // a:pPr. The 600 is hundredths of a point, so 6 pt above each bullet.
      if (run.bullet) {
        pugi::xml_node spacing = child(child(ppr, "a:spcBef"), "a:spcPts");
        attr(spacing, "val", 600);
        attr(child(child(ppr, "a:buClr"), "a:srgbClr"), "val", colors_.accent);
        attr(child(ppr, "a:buFont"), "typeface", "Arial");
        attr(child(ppr, "a:buChar"), "char", "\u2022");
      } else {
        child(ppr, "a:buNone");
      }
      // This node hides the rectangle parameter of the same name, whose geometry has already been
      // written.
      pugi::xml_node r = child(p, "a:r");
      pugi::xml_node rpr = child(r, "a:rPr");
      // The language follows the paragraph's direction, not the document's, so an English line in
      // a Hebrew deck is still marked en-US.
      attr(rpr, "lang", rtl ? "he-IL" : "en-US");
      attr(rpr, "sz", size);
      if (bold) attr(rpr, "b", "1");
      attr(rpr, "dirty", "0");
      // The fill has to come before the fonts within a:rPr.
      solid_fill(rpr, color);
      attr(child(rpr, "a:latin"), "typeface", "Arial");
      // Hebrew is drawn with the complex-script font, so setting a:latin alone would not cover it.
      attr(child(rpr, "a:cs"), "typeface", "Arial");
      // pugixml escapes the text when saving, so characters such as & and < need no handling
      // before this point.
      child(r, "a:t").text().set(run.text.c_str());
    }
  }

 private:
  // Starts a shape with a fresh id. Shapes are appended to the tree and later ones are painted
  // over earlier ones, so the order of drawing calls is also the stacking order.
  pugi::xml_node shape(const char* name, bool text_box) {
    pugi::xml_node sp = child(tree_, "p:sp");
    pugi::xml_node nv = child(sp, "p:nvSpPr");
    pugi::xml_node c = child(nv, "p:cNvPr");
    attr(c, "id", next_id_);
    attr(c, "name", std::string(name) + " " + std::to_string(next_id_));
    ++next_id_;
    pugi::xml_node csp = child(nv, "p:cNvSpPr");
    if (text_box) attr(csp, "txBox", "1");
    child(nv, "p:nvPr");
    return sp;
  }

  // Returns the open p:spPr, so that the caller can add fill and then outline after the geometry,
  // as the schema orders them.
  pugi::xml_node geometry_of(pugi::xml_node sp, const Rect& r, const char* geometry) {
    pugi::xml_node pr = child(sp, "p:spPr");
    pugi::xml_node xfrm = child(pr, "a:xfrm");
    pugi::xml_node off = child(xfrm, "a:off");
    attr(off, "x", r.x);
    attr(off, "y", r.y);
    pugi::xml_node ext = child(xfrm, "a:ext");
    // Sizes come from divisions and subtractions that can drop below zero when space runs out; the
    // format takes no negative extent, so such a size is written as 0.
    attr(ext, "cx", std::max<std::int64_t>(r.cx, 0));
    attr(ext, "cy", std::max<std::int64_t>(r.cy, 0));
    pugi::xml_node geom = child(pr, "a:prstGeom");
    attr(geom, "prst", geometry);
    child(geom, "a:avLst");
    return pr;
  }

  pugi::xml_node tree_;
  const Palette& colors_;
  // Unique within a slide only: slide_xml makes a new writer for each one.
  std::int64_t next_id_ = 2;
};

// Text size of a slide's bullets: smaller as there is more to say.
int body_size(const std::vector<SlideWriter::Run>& runs, bool narrow) {
  std::size_t chars = 0;
  for (const auto& r : runs) chars += text::count_code_points(r.text);
  // Half the width wraps about twice as often, so the text counts double. With 350 characters in 5
  // lines, the full width gives 18 pt, but the narrow column counts 700 and gives 16 pt.
  if (narrow) chars *= 2;
  // Both limits must hold for the two larger sizes: ten short lines of 100 characters in total
  // fail the line limits and get 1600, that is 16 pt.
  if (chars < 300 && runs.size() <= 6) return 2000;
  if (chars < 600 && runs.size() <= 9) return 1800;
  if (chars < 900) return 1600;
  return 1400;
}

// Flattens the blocks into one list of lines. Each line gets its own direction, with the
// document's direction passed along to line_direction, so one slide can mix both.
std::vector<SlideWriter::Run> bullets_of(const std::vector<std::string>& blocks, Direction document) {
  std::vector<SlideWriter::Run> runs;
  for (const auto& block : blocks) {
    // Set per block, not per paragraph: a block of two paragraphs without bullets of their own
    // gives one bullet, and every later line becomes a continuation.
    bool first = true;
    for (const auto& paragraph : block_paragraphs(printable_text(block))) {
      for (const auto& line : paragraph) {
        // Each block is a bullet; further lines of it carry on under it unless they are bullets themselves.
        const bool bullet = first || line.bullet;
        runs.push_back(SlideWriter::Run{line.text, line_direction(line.text, document), bullet, !bullet});
        first = false;
      }
    }
  }
  return runs;
}

// Draws the title, then either the steps of a flow or one row per point. Everything is placed from
// `area`, and right-to-left documents mirror the columns by computing other x values rather than
// by flipping shapes.
void draw_chart(SlideWriter& w, const Chart& chart, const Rect& area, Direction document, const Palette& c) {
  const bool rtl = document == Direction::rtl;
  w.text_box({area.x, area.y, area.cx, 420000}, {{chart.title, line_direction(chart.title, document)}}, 1600, true,
             c.text);
  // The title strip: a box of 420000 and a gap of 40000. slide_xml counts the same 460000 when it
  // sizes a flow, so change both together.
  std::int64_t y = area.y + 460000;
  if (chart.kind == Chart::Kind::flow) {
    // Steps stacked as rounded boxes in reading order, an arrow between each two.
    const auto n = static_cast<std::int64_t>(chart.steps.size());
    const std::int64_t arrow = 160000;
    // The arrows' space is taken off first, then the rest is shared. Three steps in an area
    // 2140000 high leave 1680000 - 320000 = 1360000, or 453333 each. Taking at least 1 as divisor
    // keeps an empty flow from dividing by zero.
    const std::int64_t box = std::min<std::int64_t>(560000, (area.y + area.cy - y - (n - 1) * arrow) / std::max<std::int64_t>(n, 1));
    for (std::int64_t i = 0; i < n; ++i) {
      w.text_box({area.x, y, area.cx, box}, {{chart.steps[static_cast<std::size_t>(i)], line_direction(chart.steps[static_cast<std::size_t>(i)], document)}},
                 box < 400000 ? 1200 : 1400, true, c.on_accent, "ctr", c.accent, true);
      y += box;
      if (i + 1 < n) {
        // An arrow 180000 wide, centred on the boxes, with 10000 clear above and below it.
        w.rectangle({area.x + area.cx / 2 - 90000, y + 10000, 180000, arrow - 20000}, c.muted, "downArrow");
        y += arrow;
      }
    }
    return;
  }
  const bool compare = chart.kind == Chart::Kind::compare;
  if (compare) {
    // The legend: a swatch before each label, in reading order.
    const std::int64_t half = area.cx / 2;
    for (int k = 0; k < 2; ++k) {
      // In right-to-left order the first label takes the right half and the second the left.
      const std::int64_t slot = rtl ? area.x + area.cx - (k + 1) * half : area.x + k * half;
      // The swatch then sits at the right end of its half, 20000 from the edge, and the label ends
      // 40000 before it.
      const std::int64_t swatch_x = rtl ? slot + half - 160000 : slot;
      w.rectangle({swatch_x, y + 60000, 140000, 140000}, k == 0 ? c.accent : c.second);
      const std::string& label = k == 0 ? chart.left_label : chart.right_label;
      w.text_box({rtl ? slot : slot + 180000, y, half - 200000, 260000}, {{label, line_direction(label, document)}}, 1200,
                 false, c.muted);
    }
    y += 320000;
  }
  const auto n = static_cast<std::int64_t>(chart.points.size());
  // Rows shrink to fit but don't grow past the cap. With 4298000 left, four plain points would get
  // 1074500 and are held at 460000, while twelve get 358166, which also drops the labels to 11 pt.
  const std::int64_t row = std::min<std::int64_t>(compare ? 620000 : 460000, (area.y + area.cy - y) / std::max<std::int64_t>(n, 1));
  const std::int64_t label_w = area.cx * 36 / 100;
  const std::int64_t value_w = 700000;
  // What the label, the number and the gaps leave over. In a column 5336400 wide that is 5336400 -
  // 1921104 - 700000 - 120000 = 2595296.
  const std::int64_t track_w = area.cx - label_w - value_w - 120000;
  // One divisor for the whole chart, so that bar lengths compare across rows and across both
  // series.
  const double scale = chart.scale();
  for (const auto& p : chart.points) {
    w.text_box({rtl ? area.x + area.cx - label_w : area.x, y, label_w, row}, {{p.label, line_direction(p.label, document)}},
               row < 380000 ? 1100 : 1300, false, c.text, "ctr");
    // Left to right the columns are label, track, number; right to left they are number, track,
    // label.
    const std::int64_t track_x = rtl ? area.x + value_w + 60000 : area.x + label_w + 60000;
    const std::vector<double> values = compare ? std::vector<double>{p.left, p.right} : std::vector<double>{p.value};
    // Two bars fill a comparison row as 12% gap, 32% bar, 8% gap, 32% bar, leaving 16% before the
    // next row. In a row of 620000 the bars start at 74400 and 322400 and are 198400 high.
    const std::int64_t bar_h = compare ? row * 32 / 100 : row * 45 / 100;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::int64_t by = compare ? y + row * 12 / 100 + static_cast<std::int64_t>(k) * (bar_h + row * 8 / 100)
                                      : y + (row - bar_h) / 2;
      // Length uses the size of the value without its sign: -5 on a scale of 10 fills half the
      // track, like 5. The signed value itself goes to chart_number for the printed label.
      const auto len = static_cast<std::int64_t>(std::llround(std::fabs(values[k]) / scale * static_cast<double>(track_w)));
      // The track goes first, because the bar must be painted over it.
      w.rectangle({track_x, by, track_w, bar_h}, c.track);
      // A right-to-left bar grows from the track's right end. A length that rounds to 0 draws no
      // bar and leaves the bare track.
      if (len > 0) w.rectangle({rtl ? track_x + track_w - len : track_x, by, len, bar_h}, k == 0 ? c.accent : c.second);
      // The number's box reaches 40000 above and below the bar, so that centring lines the text up
      // with the bar.
      w.text_box({rtl ? area.x : track_x + track_w + 20000, by - 40000, value_w, bar_h + 80000},
                 {{chart_number(values[k]), Direction::ltr}}, 1000, false, c.muted, "ctr");
    }
    y += row;
  }
}

// Builds one slide as a complete part. `section` is null for a document without sections, and the
// slide then carries only the title, the accent bar and the number.
std::string slide_xml(const ExportDocument& doc, const ExportSection* section, std::size_t index, std::size_t count,
                      const Palette& c) {
  pugi::xml_document xml;
  pugi::xml_node sld = child(xml, "p:sld");
  attr(sld, "xmlns:a", kNsA);
  attr(sld, "xmlns:r", kNsR);
  attr(sld, "xmlns:p", kNsP);
  pugi::xml_node csld = child(sld, "p:cSld");
  pugi::xml_node bg_pr = child(child(csld, "p:bg"), "p:bgPr");
  solid_fill(bg_pr, c.background);
  child(bg_pr, "a:effectLst");
  pugi::xml_node tree = csld.append_child("p:spTree");
  {
    pugi::xml_document empty;
    empty.load_string((std::string("<x xmlns:p=\"") + kNsP + "\" xmlns:a=\"" + kNsA + "\">" + kEmptyTree + "</x>").c_str());
    // Copies the root's children in after the background, since p:bg must come before p:spTree.
    // append_copy is deep, so the nodes outlive `empty`.
    for (pugi::xml_node n : empty.first_child().first_child().children()) tree.append_copy(n);
  }
  child(child(sld, "p:clrMapOvr"), "a:masterClrMapping");

  // The writer appends after those two group nodes, which have to stay first in the tree.
  SlideWriter w(tree, c);
  const Direction document = doc.direction();
  w.rectangle({0, 0, kSlideWidth, 91440}, c.accent);

  // A missing or blank heading falls back to the document's title.
  std::string heading = section && section->heading && !text::is_blank(*section->heading)
                            ? std::string(text::trim(printable_text(*section->heading)))
                            : std::string(text::trim(printable_text(doc.title)));
  // The heading is a single paragraph, so a line break inside it becomes a space.
  for (char& ch : heading)
    if (ch == '\n') ch = ' ';
  // Anchored to the bottom, so a one-line heading sits close to the body and a longer one grows
  // upwards.
  w.text_box({kMargin, 380000, kInnerWidth, 1000000}, {{heading, line_direction(heading, document)}}, 3200, true,
             c.accent, "b");

  // If chart_of yields nothing, the slide is laid out as if the section had no chart.
  const std::optional<Chart> chart = section && section->chart ? chart_of(*section->chart) : std::nullopt;
  const auto runs = section ? bullets_of(section->blocks, document) : std::vector<SlideWriter::Run>{};
  // 6378000 - 120000 - 1500000 = 4758000 EMU between heading and footer.
  const std::int64_t body_height = kFooterTop - 120000 - kBodyTop;
  // A chart without bullets gets the middle two thirds of the width: one sixth stays free on each
  // side.
  if (chart && chart->kind != Chart::Kind::flow && runs.empty()) {
    draw_chart(w, *chart, {kMargin + kInnerWidth / 6, kBodyTop, kInnerWidth * 2 / 3, body_height}, document, c);
  } else if (chart && chart->kind != Chart::Kind::flow) {
    // Two columns: the bullets on the reading side, the chart beside them.
    const std::int64_t half = (kInnerWidth - kColumnGap) / 2;
    const bool rtl = document == Direction::rtl;
    // Half is (10972800 - 300000) / 2 = 5336400. Right to left, the text takes the right column
    // and the chart the left.
    const Rect text_area{rtl ? kMargin + half + kColumnGap : kMargin, kBodyTop, half, body_height};
    const Rect chart_area{rtl ? kMargin : kMargin + half + kColumnGap, kBodyTop, half, body_height};
    w.text_box(text_area, runs, body_size(runs, true), false, c.text);
    draw_chart(w, *chart, chart_area, document, c);
  } else if (chart) {
    // A flow takes the width: the bullets above, the steps below them.
    const std::int64_t steps = static_cast<std::int64_t>(chart->steps.size());
    // Title strip plus 560000 a step, at most 70% of the body. Three steps ask for 2140000; six
    // would ask for 3820000 and are held at 3330600, so draw_chart makes their boxes lower.
    const std::int64_t flow_height = std::min<std::int64_t>(body_height * 7 / 10, 460000 + steps * 560000);
    // The bullets get what remains less a gap of 100000: 2518000 above a flow of three steps,
    // 1327400 above one at the cap.
    if (!runs.empty())
      w.text_box({kMargin, kBodyTop, kInnerWidth, body_height - flow_height - 100000}, runs, body_size(runs, false),
                 false, c.text);
    // Placed from the bottom of the body, so the steps end at the same height on every slide.
    draw_chart(w, *chart, {kMargin + kInnerWidth / 6, kBodyTop + body_height - flow_height, kInnerWidth * 2 / 3, flow_height},
               document, c);
  } else if (!runs.empty()) {
    w.text_box({kMargin, kBodyTop, kInnerWidth, body_height}, runs, body_size(runs, false), false, c.text);
  }

  const std::string number = std::to_string(index + 1) + " / " + std::to_string(count);
  // The number stands on the side where reading ends, and its direction is fixed so that `2 / 5`
  // isn't reordered in a right-to-left deck.
  w.text_box({document == Direction::rtl ? kMargin : kSlideWidth - kMargin - 1400000, kFooterTop, 1400000, 320000},
             {{number, Direction::ltr}}, 1100, false, c.muted, "ctr", nullptr, false);
  return part(xml);
}

// Writes a .rels part. Ids follow position alone, so inserting an entry shifts all later ids and
// breaks any r:id elsewhere that counts on them.
std::string relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
  // targets: (type, target) numbered rId1.. in order
  pugi::xml_document xml;
  pugi::xml_node rels = child(xml, "Relationships");
  attr(rels, "xmlns", kNsRels);
  int n = 1;
  for (const auto& [type, target] : targets) {
    pugi::xml_node r = child(rels, "Relationship");
    attr(r, "Id", "rId" + std::to_string(n++));
    attr(r, "Type", type);
    attr(r, "Target", target);
  }
  return part(xml);
}

// ---- The package in memory ----

class ZipPackage {
 public:
  // Opens an archive over a growable memory buffer instead of a file.
  ZipPackage() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_) archive_ = zip_open_from_source(source_, ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive_) throw std::runtime_error("the presentation package could not be started");
    // The archive owns the source and releases it on close or discard. This extra reference keeps
    // the buffer alive so that finish can read it afterwards.
    zip_source_keep(source_);
  }
  // archive_ is still set when an exception came before finish, or when zip_close failed;
  // discarding drops the changes unwritten. It runs before parts_ is destroyed, so libzip's
  // pointers into the parts stay valid.
  ~ZipPackage() {
    if (archive_) zip_discard(archive_);
    if (source_) zip_source_free(source_);
  }

  void add(const std::string& name, std::string content) {
    // Each string sits in its own allocation: libzip keeps a pointer to the bytes, and a string
    // stored directly in the vector could move when the vector grows.
    parts_.push_back(std::make_unique<std::string>(std::move(content)));
    // The final 0 tells libzip not to free the bytes, which stay owned by parts_.
    zip_source_t* s = zip_source_buffer(archive_, parts_.back()->data(), parts_.back()->size(), 0);
    if (!s) throw std::runtime_error("a package part could not be added");
    // On success the archive takes over the source; only on failure is it still ours to free.
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(s);
      throw std::runtime_error(std::string("a package part could not be added: ") + zip_strerror(archive_));
    }
    // A fixed time: the same document always gives the same bytes.
    zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(index), 1577836800, 0);
    zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }

  // Call once, after the last add: compression and writing happen in zip_close, and no archive is
  // open afterwards.
  std::string finish() {
    if (zip_close(archive_) != 0) throw std::runtime_error(std::string("the package could not be written: ") + zip_strerror(archive_));
    // zip_close has already freed the archive, so clearing the pointer keeps the destructor from
    // discarding it again.
    archive_ = nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source_, &stat) != 0 || zip_source_open(source_) != 0)
      throw std::runtime_error("the written package could not be read back");
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(source_, bytes.data(), bytes.size());
    zip_source_close(source_);
    // A short read would hand out a cut-off package, so it counts as a failure.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw std::runtime_error("the written package is short");
    return bytes;
  }

 private:
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  std::vector<std::unique_ptr<std::string>> parts_;  // libzip reads them at zip_close
};

}  // namespace

// Whatever the steps below throw as a std::exception comes back as an `internal` error, and the
// half-built package is released on the way out.
std::expected<std::string, Error> render_pptx(const ExportDocument& doc) {
  try {
    const Palette colors = palette(doc.style.value_or(ExportStyle::classic));
    // At least one slide. The content types, the slide list and the slide parts all loop over this
    // count and must agree, or the package names a part that isn't there.
    const std::size_t count = std::max<std::size_t>(doc.sections.size(), 1);

    // [Content_Types].xml first, as readers that sniff the package expect.
    pugi::xml_document types;
    pugi::xml_node t = child(types, "Types");
    attr(t, "xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
    auto default_type = [&](const char* ext, const char* type) {
      pugi::xml_node d = child(t, "Default");
      attr(d, "Extension", ext);
      attr(d, "ContentType", type);
    };
    // Part names start with a slash here, while the same names passed to zip.add have none.
    auto override_type = [&](const std::string& name, const std::string& type) {
      pugi::xml_node o = child(t, "Override");
      attr(o, "PartName", name);
      attr(o, "ContentType", type);
    };
    default_type("rels", "application/vnd.openxmlformats-package.relationships+xml");
    default_type("xml", "application/xml");
    override_type("/ppt/presentation.xml", std::string(kPml) + "presentation.main+xml");
    override_type("/ppt/slideMasters/slideMaster1.xml", std::string(kPml) + "slideMaster+xml");
    override_type("/ppt/slideLayouts/slideLayout1.xml", std::string(kPml) + "slideLayout+xml");
    for (std::size_t i = 1; i <= count; ++i)
      override_type("/ppt/slides/slide" + std::to_string(i) + ".xml", std::string(kPml) + "slide+xml");
    override_type("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
    override_type("/ppt/presProps.xml", std::string(kPml) + "presProps+xml");
    override_type("/ppt/viewProps.xml", std::string(kPml) + "viewProps+xml");
    override_type("/ppt/tableStyles.xml", std::string(kPml) + "tableStyles+xml");
    override_type("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
    override_type("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");

    ZipPackage zip;
    zip.add("[Content_Types].xml", part(types));
    zip.add("_rels/.rels",
            relationships({{std::string(kRel) + "officeDocument", "ppt/presentation.xml"},
                           {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                            "docProps/core.xml"},
                           {std::string(kRel) + "extended-properties", "docProps/app.xml"}}));

    const std::string title = std::string(text::trim(printable_text(doc.title)));
    {
      pugi::xml_document core;
      pugi::xml_node cp = child(core, "cp:coreProperties");
      attr(cp, "xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
      attr(cp, "xmlns:dc", "http://purl.org/dc/elements/1.1/");
      child(cp, "dc:title").text().set(title.c_str());
      child(cp, "dc:creator").text().set("Nolvex");
      if (doc.rtl) child(cp, "dc:language").text().set("he-IL");
      // No creation or change time is written, so the bytes depend on the document alone.
      zip.add("docProps/core.xml", part(core));
      pugi::xml_document app;
      pugi::xml_node props = child(app, "Properties");
      attr(props, "xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties");
      child(props, "Application").text().set("Nolvex");
      child(props, "Slides").text().set(static_cast<unsigned long long>(count));
      zip.add("docProps/app.xml", part(app));
    }

    pugi::xml_document presentation;
    pugi::xml_node pres = child(presentation, "p:presentation");
    attr(pres, "xmlns:a", kNsA);
    attr(pres, "xmlns:r", kNsR);
    attr(pres, "xmlns:p", kNsP);
    attr(pres, "saveSubsetFonts", "1");
    if (doc.rtl) attr(pres, "rtl", "1");
    pugi::xml_node master_id = child(child(pres, "p:sldMasterIdLst"), "p:sldMasterId");
    attr(master_id, "id", 2147483648LL);
    attr(master_id, "r:id", "rId1");
    pugi::xml_node slide_ids = child(pres, "p:sldIdLst");
    // The master comes first and becomes rId1, as written above; the slides follow from rId2.
    std::vector<std::pair<std::string, std::string>> pres_rels{{std::string(kRel) + "slideMaster", "slideMasters/slideMaster1.xml"}};
    for (std::size_t i = 1; i <= count; ++i) {
      pugi::xml_node id = child(slide_ids, "p:sldId");
      // Slide ids must be 256 or higher, so the first slide gets 255 + 1.
      attr(id, "id", static_cast<std::int64_t>(255 + i));
      // Slide 1 is rId2, and with three slides they run to rId4. The other parts are appended
      // after the loop for this reason, and nothing in presentation.xml names their ids.
      attr(id, "r:id", "rId" + std::to_string(i + 1));
      pres_rels.emplace_back(std::string(kRel) + "slide", "slides/slide" + std::to_string(i) + ".xml");
    }
    pugi::xml_node size = child(pres, "p:sldSz");
    attr(size, "cx", kSlideWidth);
    attr(size, "cy", kSlideHeight);
    pugi::xml_node notes = child(pres, "p:notesSz");
    attr(notes, "cx", 6858000);
    attr(notes, "cy", 9144000);
    pres_rels.emplace_back(std::string(kRel) + "presProps", "presProps.xml");
    pres_rels.emplace_back(std::string(kRel) + "viewProps", "viewProps.xml");
    pres_rels.emplace_back(std::string(kRel) + "theme", "theme/theme1.xml");
    pres_rels.emplace_back(std::string(kRel) + "tableStyles", "tableStyles.xml");
    zip.add("ppt/presentation.xml", part(presentation));
    zip.add("ppt/_rels/presentation.xml.rels", relationships(pres_rels));

    zip.add("ppt/slideMasters/slideMaster1.xml", part(slide_master()));
    zip.add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
            relationships({{std::string(kRel) + "slideLayout", "../slideLayouts/slideLayout1.xml"},
                           {std::string(kRel) + "theme", "../theme/theme1.xml"}}));
    zip.add("ppt/slideLayouts/slideLayout1.xml", part(slide_layout()));
    zip.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
            relationships({{std::string(kRel) + "slideMaster", "../slideMasters/slideMaster1.xml"}}));
    zip.add("ppt/theme/theme1.xml", part(kTheme));
    zip.add("ppt/presProps.xml", part("<p:presentationPr " + kPmlNamespaces + "/>"));
    zip.add("ppt/viewProps.xml", part("<p:viewPr " + kPmlNamespaces + "/>"));
    zip.add("ppt/tableStyles.xml",
            part(std::string(R"(<a:tblStyleLst xmlns:a=")") + kNsA + R"(" def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>)"));

    for (std::size_t i = 0; i < count; ++i) {
      // Null only for the single slide of a document without sections.
      const ExportSection* section = i < doc.sections.size() ? &doc.sections[i] : nullptr;
      const std::string name = "slide" + std::to_string(i + 1) + ".xml";
      zip.add("ppt/slides/" + name, slide_xml(doc, section, i, count, colors));
      zip.add("ppt/slides/_rels/" + name + ".rels",
              relationships({{std::string(kRel) + "slideLayout", "../slideLayouts/slideLayout1.xml"}}));
    }
    return zip.finish();
  } catch (const std::exception& e) {
    return std::unexpected(Error(ErrorCode::internal, std::string("the presentation could not be written: ") + e.what()));
  }
}

}  // namespace nolvex::worker_program
