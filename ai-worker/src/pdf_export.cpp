/*
 * Lays an export document out as a list of boxes and paints them page by page into a PDF held in
 * memory. render_pdf feeds the title, headings, paragraphs and charts to a Flow, which shapes
 * their text at once and stores a draw callback with each box. Flow::pages then gives the boxes
 * their pages and tops, and after that the callbacks run. One cairo context serves for measuring
 * and for painting, and the Flow has to outlive the painting because the pages point at its boxes.
 */
#include "worker_program/pdf_export.hpp"

#include "text/text.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace nolvex::worker_program {

namespace {

// ---- Page geometry (points) and look ----

constexpr double kPageWidth = 595.276;   // A4
constexpr double kPageHeight = 841.890;
constexpr double kMarginX = 62;
constexpr double kMarginTop = 64;
constexpr double kMarginBottom = 72;     // the page number sits in it
constexpr double kContentWidth = kPageWidth - 2 * kMarginX;
// 841.89 - 72 = 769.89. With the top margin of 64, a page has 705.89 points for boxes.
constexpr double kContentBottom = kPageHeight - kMarginBottom;
constexpr double kBulletIndent = 16;

constexpr const char* kFamilies = "Noto Sans, Noto Sans Hebrew, DejaVu Sans";

struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0x1b / 255.0, 0x24 / 255.0, 0x30 / 255.0};
constexpr Rgb kAccent{0x33 / 255.0, 0x5c / 255.0, 0x46 / 255.0};
constexpr Rgb kMuted{0x6b / 255.0, 0x72 / 255.0, 0x80 / 255.0};
constexpr Rgb kTrack{0xe6 / 255.0, 0xea / 255.0, 0xe7 / 255.0};
// Marks the second series of a comparison: its legend swatch and its bars. The first series uses
// kAccent.
constexpr Rgb kSecond{0xb0 / 255.0, 0x7a / 255.0, 0x2a / 255.0};

void set_color(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The size is in points, the unit of the page; line_spacing is a factor on the font's own line
// height.
struct TextStyle {
  double size;
  bool bold;
  Rgb color;
  double line_spacing;
};
constexpr TextStyle kTitle{20, true, kInk, 1.2};
constexpr TextStyle kHeading{14, true, kAccent, 1.25};
constexpr TextStyle kBody{11, false, kInk, 1.4};
constexpr TextStyle kCaption{10.5, true, kInk, 1.3};
constexpr TextStyle kSmall{9, false, kMuted, 1.2};

// ---- Owned GLib/cairo objects ----

using LayoutPtr = std::shared_ptr<PangoLayout>;

// Takes over the reference that creating the layout gave. Ownership is shared because the lines of
// one layout end up in separate draw callbacks, and std::function needs callbacks that can be
// copied.
LayoutPtr shared_layout(PangoLayout* l) { return LayoutPtr(l, [](PangoLayout* p) { g_object_unref(p); }); }

// A layout of plain text (never markup: the texts come from the learner and the model).
LayoutPtr make_layout(cairo_t* measure, std::string_view text, const TextStyle& style, double width, Direction dir,
                      bool ellipsize = false) {
  LayoutPtr layout = shared_layout(pango_cairo_create_layout(measure));
  PangoContext* context = pango_layout_get_context(layout.get());
  pango_context_set_base_dir(context, dir == Direction::rtl ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  // Unhinted, unrounded advances: a PDF is no pixel grid, and text extraction (copying, search, screen
  // readers) reads the gaps between glyphs to find the spaces between words.
  pango_context_set_round_glyph_positions(context, FALSE);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  // The context was altered after the layout was created from it, and Pango wants to be told so
  // that it drops what it had worked out before.
  pango_layout_context_changed(layout.get());
  // With automatic direction on, Pango would choose the direction from the text itself, overriding
  // the base direction set above, and would swap left and right alignment for right-to-left lines.
  pango_layout_set_auto_dir(layout.get(), FALSE);

  PangoFontDescription* font = pango_font_description_from_string(kFamilies);
  // An absolute size is in page units, so 11 stays 11 points; the ordinary size would be scaled by
  // the font map's resolution.
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);

  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  // Breaks between words, and inside a word when it is too long for a line by itself.
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_line_spacing(layout.get(), static_cast<float>(style.line_spacing));
  pango_layout_set_alignment(layout.get(), dir == Direction::rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
  if (ellipsize) {
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    // Keeps a line feed in the text from starting a second line, since the callers that ellipsize
    // reserve the height of one.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  }
  const std::string clean = printable_text(text);
  pango_layout_set_text(layout.get(), clean.c_str(), static_cast<int>(clean.size()));
  return layout;
}

// ---- The flow: boxes placed one after another, broken into pages ----

struct Box {
  double height = 0;
  double space_before = 0;     // dropped at the top of a page
  bool keep_with_next = false;  // no page break between this box and the next
  // Runs after the page breaks are settled, when the locals of the method that made the box are
  // gone, so it has to hold the layouts it paints.
  std::function<void(cairo_t*, double top)> draw;
};

// One line of a layout, drawn where its layout would put it.
struct LayoutLine {
  LayoutPtr layout;  // keeps the line alive
  PangoLayoutLine* line;
  double x;         // from the layout's left edge
  double baseline;  // from the line's top
  double height;
};

std::vector<LayoutLine> lines_of(const LayoutPtr& layout) {
  std::vector<LayoutLine> out;
  PangoLayoutIter* it = pango_layout_get_iter(layout.get());
  // Pango gives even an empty text one line, so the result has at least one entry.
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    int y0 = 0, y1 = 0;
    // The y ranges divide the layout's height among its lines, line spacing included, so boxes
    // stacked with these heights keep the spacing of the layout. The logical rectangle is used for
    // x alone.
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    // Measured from the top of the layout, hence the subtraction of y0 below.
    const int baseline = pango_layout_iter_get_baseline(it);
    out.push_back(LayoutLine{layout, pango_layout_iter_get_line_readonly(it), logical.x / double(PANGO_SCALE),
                             (baseline - y0) / double(PANGO_SCALE), (y1 - y0) / double(PANGO_SCALE)});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

// The line's runs go on the page in reading order, each at its place: the page looks the same, and programs
// that read a PDF's text in the order it was written (copying, screen readers, extraction) meet the words of
// a mixed Hebrew and English line in the order they are read.
void draw_line(cairo_t* cr, const LayoutLine& l, double left, double top, Rgb color) {
  set_color(cr, color);
  struct Placed {
    int offset;  // where the run's text starts
    double x;    // where it is drawn, from the line's start
    PangoGlyphItem* run;
  };
  std::vector<Placed> runs;
  double x = 0;
  // The runs are linked in visual order, left to right, so the widths must be summed here, before
  // the sort changes the order.
  for (GSList* r = l.line->runs; r; r = r->next) {
    auto* run = static_cast<PangoGlyphItem*>(r->data);
    runs.push_back(Placed{run->item->offset, x, run});
    x += pango_glyph_string_get_width(run->glyphs) / double(PANGO_SCALE);
  }
  // For "אב PDF" in a right-to-left line, the run "PDF" stands first at x = 0 with offset 5 (two
  // Hebrew letters of two bytes and a space), and the Hebrew run after it with offset 0. Sorting
  // puts the Hebrew first in the file, while each run keeps its x.
  std::stable_sort(runs.begin(), runs.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  // Run offsets are byte positions in the layout's own text, so the caller's string would not do
  // here.
  const char* text = pango_layout_get_text(l.layout.get());
  for (const Placed& p : runs) {
    cairo_move_to(cr, left + l.x + p.x, top + l.baseline);
    pango_cairo_show_glyph_item(cr, text, p.run);
  }
}

// Collects boxes in reading order and then works out where they go. Add all content before calling
// pages(): it returns pointers into boxes_, which a later push_back could move. The callbacks made
// by paragraph() capture `this`, so the object must also stay where it is until painting is done.
class Flow {
 public:
  explicit Flow(cairo_t* measure, Direction document) : measure_(measure), document_(document) {}

  // The lines of one text as boxes. Lines of a paragraph hold together at its ends: its first line never
  // ends a page alone, its last never starts one alone.
  void text(std::string_view text, const TextStyle& style, double space_before, bool keep_with_next = false) {
    paragraph({BlockLine{std::string(text), false}}, style, space_before, keep_with_next);
  }

  void paragraph(const std::vector<BlockLine>& lines, const TextStyle& style, double space_before,
                 bool keep_with_next = false) {
    std::vector<Box> boxes;
    for (const auto& item : lines) {
      // Decided per item, so one paragraph can hold Hebrew and English lines, with the document's
      // direction passed along for the choice.
      const Direction dir = line_direction(item.text, document_);
      const double indent = item.bullet ? kBulletIndent : 0;
      // A bullet item is 16 points narrower either way. Left to right, its text starts at 78
      // instead of 62; right to left, the left edge stays at 62 and the room opens on the right,
      // where the bullet goes.
      const double left = kMarginX + (dir == Direction::ltr ? indent : 0);
      LayoutPtr layout = make_layout(measure_, item.text, style, kContentWidth - indent, dir);
      const auto ls = lines_of(layout);
      for (std::size_t i = 0; i < ls.size(); ++i) {
        Box b;
        b.height = ls[i].height;
        const bool first_of_item = i == 0;
        const LayoutLine line = ls[i];
        const bool bullet = item.bullet && first_of_item;
        const TextStyle st = style;
        b.draw = [line, left, bullet, dir, st, this](cairo_t* cr, double top) {
          draw_line(cr, line, left, top, st.color);
          if (bullet) draw_bullet(cr, dir, top + line.baseline, st);
        };
        boxes.push_back(std::move(b));
      }
      // True from the second item on, when boxes holds more than this item's own lines. The index
      // is that of the item's first line, which gets a quarter of the font size as a gap: 2.75
      // points for 11.
      if (boxes.size() > ls.size()) boxes[boxes.size() - ls.size()].space_before = style.size * 0.25;
    }
    if (boxes.empty()) return;
    boxes.front().space_before = space_before;
    // With five lines, boxes 0 and 3 are kept with their successors, so a break can come after the
    // second or third line. With two or three lines, the whole paragraph holds together.
    if (boxes.size() >= 2) {
      boxes.front().keep_with_next = true;
      boxes[boxes.size() - 2].keep_with_next = true;
    }
    // The last line's flag belongs to the caller: a heading or caption uses it to stay with what
    // follows.
    boxes.back().keep_with_next = keep_with_next;
    for (auto& b : boxes) boxes_.push_back(std::move(b));
  }

  void rule(double space_before) {
    Box b;
    b.height = 1.2;
    b.space_before = space_before;
    // The title is kept with the rule and the rule with the next box, so the three form one chain.
    b.keep_with_next = true;
    b.draw = [](cairo_t* cr, double top) {
      set_color(cr, kAccent);
      cairo_rectangle(cr, kMarginX, top, kContentWidth, 1.2);
      cairo_fill(cr);
    };
    boxes_.push_back(std::move(b));
  }

  void chart(const Chart& chart, double space_before);

  // Boxes to pages: a box goes on the current page with every box it is kept with when they fit; a chain
  // taller than a page is broken where it must.
  std::vector<std::vector<std::pair<const Box*, double>>> pages() const {
    // Starts with one page, so a flow without boxes still yields a blank page.
    std::vector<std::vector<std::pair<const Box*, double>>> pages(1);
    double y = kMarginTop;
    std::size_t i = 0;
    while (i < boxes_.size()) {
      const bool page_empty = pages.back().empty();
      // The height the chain needs from y on. The first box's gap counts only when something
      // stands above it.
      double chain = page_empty ? 0 : boxes_[i].space_before;
      std::size_t j = i;
      for (;; ++j) {
        chain += boxes_[j].height + (j > i ? boxes_[j].space_before : 0);
        // The end of the list ends a chain too, whatever the last box's flag says.
        if (!boxes_[j].keep_with_next || j + 1 == boxes_.size()) break;
      }
      // With y = 700 and a chain of 80, 780 passes 769.89 and the chain is measured again on a new
      // page. That page is empty, so this branch cannot be taken twice running.
      if (!page_empty && y + chain > kContentBottom) {
        pages.emplace_back();
        y = kMarginTop;
        continue;
      }
      // Place the chain's boxes, breaking inside only when it is taller than a whole page.
      for (std::size_t k = i; k <= j; ++k) {
        const Box& b = boxes_[k];
        const double before = pages.back().empty() ? 0 : b.space_before;
        if (!pages.back().empty() && y + before + b.height > kContentBottom) {
          pages.emplace_back();
          y = kMarginTop;
        }
        // Asked again because the break just above may have opened an empty page, where the gap is
        // dropped.
        y += pages.back().empty() ? 0 : before;
        pages.back().emplace_back(&b, y);
        y += b.height;
      }
      i = j + 1;
    }
    return pages;
  }

 private:
  void draw_bullet(cairo_t* cr, Direction dir, double baseline, const TextStyle& style) {
    const double r = style.size * 0.16;
    // The centre lies 5 points inside the reading edge, within the 16 points that paragraph() left
    // free.
    const double cx = dir == Direction::ltr ? kMarginX + 5 : kMarginX + kContentWidth - 5;
    set_color(cr, kAccent);
    cairo_new_path(cr);  // the text left its end as the current point
    cairo_arc(cr, cx, baseline - style.size * 0.32, r, 0, 2 * M_PI);
    cairo_fill(cr);
  }

  // Borrowed, not owned: the caller's context must outlive the Flow.
  cairo_t* measure_;
  Direction document_;
  std::vector<Box> boxes_;
};

// Adds a caption and, kept with it, the chart's body. Steps become a numbered paragraph that can
// break between pages like other text; bars become a single box, which pages() does not split.
void Flow::chart(const Chart& chart, double space_before) {
  text(chart.title, kCaption, space_before, true);
  if (chart.kind == Chart::Kind::flow) {
    std::vector<BlockLine> steps;
    for (std::size_t i = 0; i < chart.steps.size(); ++i)
      steps.push_back(BlockLine{std::to_string(i + 1) + ". " + chart.steps[i], false});
    paragraph(steps, kBody, 2);
    return;
  }
  const bool rtl = document_ == Direction::rtl;
  const bool compare = chart.kind == Chart::Kind::compare;
  // Two bars need 3 + 9 + 3 + 9 = 24 of the 26 points, one bar 3 + 10 = 13 of the 18.
  const double row = compare ? 26 : 18;
  const double label_width = kContentWidth * 0.34;
  const double value_width = 40;
  // About 255 points: the content's 471.28 less 160.23 for the label, 12 between label and track,
  // 4 between track and number, and 40 for the number.
  const double track_width = kContentWidth - label_width - 12 - value_width - 4;
  // The magnitude that fills the track. The bars are divided by it, so it must not be zero, and a
  // larger value would run past the track.
  const double scale = chart.scale();

  struct Row {
    LayoutPtr label;
    std::vector<std::pair<double, LayoutPtr>> values;  // value and its text
  };
  auto rows = std::make_shared<std::vector<Row>>();
  for (const auto& p : chart.points) {
    Row r;
    r.label = make_layout(measure_, p.label, kBody, label_width, line_direction(p.label, document_), true);
    for (double v : compare ? std::vector<double>{p.left, p.right} : std::vector<double>{p.value}) {
      // Laid out left to right in any document so that a minus sign stays before its digits. The
      // alignment alone follows the document, which keeps the number against the track.
      LayoutPtr number = make_layout(measure_, chart_number(v), kSmall, value_width, Direction::ltr);
      pango_layout_set_alignment(number.get(), rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
      r.values.emplace_back(v, number);
    }
    rows->push_back(std::move(r));
  }
  // The legend of a comparison: a swatch before each of the two labels, in reading order.
  std::vector<LayoutPtr> legend;
  if (compare)
    for (const auto& label : {chart.left_label, chart.right_label})
      legend.push_back(make_layout(measure_, label, kSmall, kContentWidth / 2 - 20, line_direction(label, document_), true));

  Box b;
  // Has to agree with what the callback below paints, since pages() knows only this figure. A
  // comparison of three points takes 3 * 26 + 16 + 4 = 98.
  b.height = rows->size() * row + (compare ? 16 : 0) + 4;
  b.space_before = 4;
  // Captures by value because it runs after chart() has returned. The rows are shared through
  // their pointer, so copying the callback does not copy them.
  b.draw = [=](cairo_t* cr, double top) {
    double y = top;
    double x = rtl ? kMarginX + kContentWidth : kMarginX;  // the reading edge, moving along the line
    for (std::size_t k = 0; k < legend.size(); ++k) {
      set_color(cr, k == 0 ? kAccent : kSecond);
      cairo_rectangle(cr, rtl ? x - 8 : x, y + 3, 8, 8);
      cairo_fill(cr);
      int w = 0, h = 0;
      pango_layout_get_pixel_size(legend[k].get(), &w, &h);
      set_color(cr, kMuted);
      // The label's layout is kContentWidth / 2 - 20 wide. Right to left, its right edge goes 12
      // points left of x, so its left edge is x - 12 less that width.
      cairo_move_to(cr, rtl ? x - 12 - kContentWidth / 2 + 20 : x + 12, y);
      pango_cairo_show_layout(cr, legend[k].get());
      // Moves on by the width the text really takes, not the layout's full width, plus 18 points
      // before the next swatch.
      x = rtl ? x - 12 - w - 18 : x + 12 + w + 18;
    }
    if (!legend.empty()) y += 16;
    for (const Row& r : *rows) {
      set_color(cr, kInk);
      cairo_move_to(cr, rtl ? kMarginX + kContentWidth - label_width : kMarginX, y);
      pango_cairo_show_layout(cr, r.label.get());
      // Bars grow from the label's side: rightwards after it, or leftwards before it in a Hebrew document.
      const double track_x = rtl ? kMarginX + value_width + 4 : kMarginX + label_width + 12;
      const double bar_h = compare ? 9 : 10;
      for (std::size_t k = 0; k < r.values.size(); ++k) {
        // In a comparison the bars start 3 and 15 points below the row's top.
        const double by = y + 3 + k * (bar_h + 3);
        // Length shows magnitude: -3 on a scale of 12 fills a quarter of the track, about 64
        // points, just as 3 does. The sign is left to the number.
        const double w = std::fabs(r.values[k].first) / scale * track_width;
        set_color(cr, kTrack);
        cairo_rectangle(cr, track_x, by, track_width, bar_h);
        cairo_fill(cr);
        set_color(cr, k == 0 ? kAccent : kSecond);
        // Right to left, the bar is anchored at the track's right end, beside the label.
        cairo_rectangle(cr, rtl ? track_x + track_width - w : track_x, by, w, bar_h);
        cairo_fill(cr);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(r.values[k].second.get(), &tw, &th);
        set_color(cr, kMuted);
        // The number stands at the far end of the track from the label, centred on its bar by its
        // measured height.
        cairo_move_to(cr, rtl ? kMarginX : track_x + track_width + 4, by + bar_h / 2 - th / 2.0);
        pango_cairo_show_layout(cr, r.values[k].second.get());
      }
      y += row;
    }
  };
  boxes_.push_back(std::move(b));
}

// cairo delivers the file in pieces, in order, so appending them to the string behind `closure`
// builds the whole.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string chart_number(double value) {
  // The bound keeps the cast within long long. NaN and infinity fail this test and go to to_chars.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) return std::to_string(static_cast<long long>(value));
  char buf[32];
  // General format turns to an exponent once four digits cannot reach the units: 12345.6 gives
  // "1.235e+04". Four digits with sign, point and exponent fit easily in the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 4);
  return std::string(buf, r.ptr);
}

std::vector<std::vector<BlockLine>> block_paragraphs(std::string_view block) {
  std::vector<std::vector<BlockLine>> paragraphs;
  std::vector<BlockLine> current;
  std::size_t start = 0;
  // The bound is inclusive, so a block ending in a line feed gets one more, empty line, which adds
  // nothing. An empty block returns no paragraphs.
  while (start <= block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::is_blank(line)) {
      // Several blank lines in a row make one break, because an empty paragraph is not stored. The
      // clear() after the move puts the vector back into a known state.
      if (!current.empty()) paragraphs.push_back(std::move(current));
      current.clear();
    } else {
      const std::string_view trimmed = text::trim(line);
      // The markers differ in bytes: "- " takes 2, while "• " takes 4, three for the bullet in
      // UTF-8 and one for the space.
      if (trimmed.starts_with("- ") || trimmed.starts_with("• "))
        current.push_back(BlockLine{std::string(text::trim(trimmed.substr(trimmed.starts_with("- ") ? 2 : 4))), true});
      else
        current.push_back(BlockLine{std::string(trimmed), false});
    }
    start = end + 1;
  }
  if (!current.empty()) paragraphs.push_back(std::move(current));
  return paragraphs;
}

std::expected<std::string, Error> render_pdf(const ExportDocument& document) {
  std::string bytes;
  // The surface keeps the address of `bytes` and writes through it until it is finished, so the
  // string must outlive it and is incomplete before then.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&append_bytes, &bytes, kPageWidth, kPageHeight);
  const std::string title = std::string(text::trim(printable_text(document.title)));
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Nolvex");
  cairo_t* cr = cairo_create(surface);

  {
    // Lives in a scope of its own so that its layouts are released before the context they were
    // made from is destroyed.
    Flow flow(cr, document.direction());
    if (!title.empty()) {
      flow.text(title, kTitle, 0, true);
      flow.rule(8);
    }
    // The space owed before whatever comes next: 16 at the start of a section, 6 after a heading,
    // 8 after a paragraph. A heading adds 6, giving 22, and a chart adds 4.
    double gap = 16;
    for (const auto& section : document.sections) {
      if (section.heading && !text::is_blank(*section.heading)) {
        flow.text(text::trim(*section.heading), kHeading, gap + 6, true);
        gap = 6;
      }
      for (const auto& block : section.blocks) {
        for (const auto& p : block_paragraphs(block)) {
          flow.paragraph(p, kBody, gap);
          gap = 8;
        }
      }
      if (section.chart)
        if (auto chart = chart_of(*section.chart)) flow.chart(*chart, gap + 4);
      gap = 16;
    }

    // All pages are laid out before the first is painted, because the foot of each shows the
    // total.
    const auto pages = flow.pages();
    const std::size_t total = pages.size();
    for (std::size_t n = 0; n < total; ++n) {
      for (const auto& [box, top] : pages[n]) box->draw(cr, top);
      if (total > 1) {
        LayoutPtr number = make_layout(cr, std::to_string(n + 1) + " / " + std::to_string(total), kSmall,
                                       kContentWidth, Direction::ltr);
        pango_layout_set_alignment(number.get(), PANGO_ALIGN_CENTER);
        set_color(cr, kMuted);
        // 841.89 - 36 - 6 = 799.89, which is 30 points below the lowest place a page's text may
        // reach.
        cairo_move_to(cr, kMarginX, kPageHeight - kMarginBottom / 2 - 6);
        pango_cairo_show_layout(cr, number.get());
      }
      cairo_show_page(cr);
    }
  }

  cairo_destroy(cr);
  // Finishing writes the rest of the file into `bytes` and can itself fail, so the status is read
  // after it, and before the surface is destroyed.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    return std::unexpected(Error(ErrorCode::internal, std::string("the PDF could not be written: ") +
                                                          cairo_status_to_string(status)));
  return bytes;
}

}  // namespace nolvex::worker_program
