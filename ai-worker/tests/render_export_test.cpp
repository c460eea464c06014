// Export rendering: PDFs and presentations read back with the tools other programs use (poppler's pdftotext,
// pdftoppm and pdffonts; unzip; an XML parser), and the kind over the real program.
#include "export_support.hpp"
#include "worker_program/render_export.hpp"
#include "worker_program/text_direction.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <set>

using namespace nolvex;
using namespace nolvex::worker_program;
using namespace nolvex::worker_program::testing;
using json::Value;

namespace {

// Throws when the JSON doesn't fit the record, so a mistake in a test's own input fails that test
// with the reader's message instead of dereferencing an empty result.
ExportDocument document(const Value& v) {
  auto d = json::read<ExportDocument>(v);
  if (!d) throw std::runtime_error(d.error());
  return *d;
}

// Runs a JSON document through the same two steps for both formats, reading the record and then
// rendering it, and returns the file's bytes. A refused document throws with the renderer's text,
// so callers need no error branch.
std::string rendered(const Value& v) {
  auto file = render_export_file(document(v));
  if (!file) throw std::runtime_error(file.error().text);
  return *file;
}

// The text pdftotext reads from a page range (all pages by default).
std::string pdf_text(const std::string& path, int first = 0, int last = 0) {
  std::vector<std::string> argv{PDFTOTEXT_PATH, "-enc", "UTF-8"};
  // Page numbers start at 1, which leaves 0 free to mean that no range was asked for. The two
  // bounds go together: `pdf_text(path, 3, 3)` adds `-f 3 -l 3` and reads page 3 alone.
  if (first) argv.insert(argv.end(), {"-f", std::to_string(first), "-l", std::to_string(last)});
  // The options must come before the file name, and the final "-" sends the text to standard
  // output, where `run_tool` collects it.
  argv.insert(argv.end(), {path, "-"});
  const ToolRun run = run_tool(argv);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Takes the count from pdfinfo's "Pages:" line. The 6 is the length of that label, and `stoi`
// skips the padding after it and stops at the end of the number. Without the label the result is
// 0, which fails a caller that expects pages.
int pdf_pages(const std::string& path) {
  const ToolRun info = run_tool({PDFINFO_PATH, path});
  EXPECT_EQ(info.status, 0) << info.err;
  const auto at = info.out.find("Pages:");
  return at == std::string::npos ? 0 : std::stoi(info.out.substr(at + 6));
}

// Joins the word lists in the order given, so the expected words of a title, a heading and the
// blocks can be compared with one extracted list.
std::vector<std::string> concat(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

// Each line of each paragraph, in English, Hebrew or both, comes out of the PDF with its words in the order
// they were written, in a left-to-right and in a right-to-left document.
TEST(PdfExport, TextIsExtractedInLogicalOrder) {
  TempFolder dir;
  // Each case is one whole document with a single section: `headings[0]` is its heading and
  // `blocks` its content. Within a block, a blank line separates paragraphs and "- " starts a list
  // item.
  struct Case {
    const char* name;
    bool rtl;
    std::string title;
    std::vector<std::string> headings;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"English with Hebrew words", false, "Cell Division: Mitosis & Meiosis", {"Two kinds of division"},
       {"Cells divide in two ways.\n\nMitosis makes two identical cells.",
        "In Hebrew, a cell is תא and mitosis is מיטוזה.\n- Prophase: chromosomes condense\n- Metaphase: they line up"}},
      {"Hebrew, mixed and English", true, "חלוקת תא: מיטוזה ומיוזה", {"מהי מיטוזה?"},
       {"תא הוא היחידה הבסיסית של החיים.\n\nה-DNA נמצא בגרעין התא.",
        "מיטוזה (Mitosis) היא חלוקה שיוצרת שני תאים זהים.\n\nThe cell is the basic unit of life.\n"
        "- פרופאזה: הכרומוזומים מתעבים\n- מטאפאזה: הכרומוזומים מסתדרים במרכז"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value sections = Value::array();
    sections.push_back({{"heading", c.headings[0]}, {"blocks", c.blocks}});
    const std::string path = dir.path + "/" + (c.rtl ? "he" : "en") + ".pdf";
    const std::string pdf = rendered({{"format", "pdf"}, {"title", c.title}, {"rtl", c.rtl}, {"sections", sections}});
    ASSERT_TRUE(pdf.starts_with("%PDF-"));
    write_file(path, pdf);

    // The expected order is title, heading, then blocks. Both sides go through `words_of`, so it
    // doesn't matter where the layout wraps a line, while a lost, doubled or moved word fails the
    // comparison.
    std::vector<std::vector<std::string>> expected{words_of(c.title), words_of(c.headings[0])};
    for (const auto& b : c.blocks) expected.push_back(words_of(b));
    EXPECT_EQ(words_of(pdf_text(path)), concat(expected)) << pdf_text(path);
  }
}

// Reads pdffonts' table to check that each listed font travels inside the file, then draws page
// one and checks the picture's size. The input mixes Latin and Hebrew in one document, so both
// scripts need glyphs.
TEST(PdfExport, FontsAreEmbeddedAndTheFirstPageRenders) {
  TempFolder dir;
  const std::string path = dir.path + "/fonts.pdf";
  write_file(path, rendered({{"format", "pdf"},
                             {"title", "Fonts — גופנים"},
                             {"sections", {{{"heading", "שלום"}, {"blocks", {"Latin text and טקסט עברי, **bold** stays text."}}}}}}));

  const ToolRun fonts = run_tool({PDFFONTS_PATH, path});
  ASSERT_EQ(fonts.status, 0) << fonts.err;
  std::istringstream lines(fonts.out);
  std::string header, rule, row;
  std::getline(lines, header);
  std::getline(lines, rule);
  // Rows are cut at the column where the header says "emb". Splitting on spaces would not work,
  // because other columns, such as the font type "CID TrueType", can contain spaces themselves.
  const std::size_t emb = header.find("emb");
  ASSERT_NE(emb, std::string::npos) << fonts.out;
  int rows = 0;
  bool hebrew_font = false;
  while (std::getline(lines, row)) {
    if (row.empty()) continue;
    ++rows;
    EXPECT_EQ(row.substr(emb, 3), "yes") << "not embedded: " << row;
    hebrew_font = hebrew_font || row.find("Hebrew") != std::string::npos || row.find("DejaVu") != std::string::npos;
  }
  // The loop above passes without a single check when the table has no rows, so the row count has
  // to be tested too.
  EXPECT_GE(rows, 2) << fonts.out;
  EXPECT_TRUE(hebrew_font) << fonts.out;
  // Markup-looking text is text.
  EXPECT_NE(pdf_text(path).find("**bold** stays text."), std::string::npos);

  // Draws only page 1, at 36 dots per inch to keep the picture small. pdftoppm adds the page
  // number and extension to the given prefix, which makes `page-1.png` for this short document.
  const ToolRun image = run_tool({PDFTOPPM_PATH, "-f", "1", "-l", "1", "-r", "36", "-png", path, dir.path + "/page"});
  ASSERT_EQ(image.status, 0) << image.err;
  const std::string png = read_file(dir.path + "/page-1.png");
  // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
  // then width and height of 4 bytes each. That puts the width at 16 and the height at 20, and 24
  // bytes are needed to read both.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Reads four bytes, highest first. The casts matter where `char` is signed: 421 is stored as 00
  // 00 01 A5, and A5 taken as a negative number would set all the upper bits. With the cast it is
  // 256 + 165 = 421.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 298u);  // A4 at 36 dpi: 8.27 in x 11.69 in
  EXPECT_EQ(be32(20), 421u);
}

// A long document breaks between lines only where a page may end: never right after a heading, and never
// leaving one line of a paragraph alone on either side of the break.
TEST(PdfExport, PagesBreakCleanly) {
  TempFolder dir;
  // Paragraph k is the one word "tag"+letters(k) repeated, so every extracted line names its paragraph.
  auto tag = [](int k) { return std::string("tag") + char('a' + k / 26) + char('a' + k % 26); };
  Value sections = Value::array();
  // Used as a set of the heading words. Later lookups go through `count`, which adds no entry for
  // a paragraph's word.
  std::map<std::string, bool> is_heading;
  int k = 0;
  for (int s = 0; s < 12; ++s) {
    Value blocks = Value::array();
    // `k` runs on across the sections, from 0 to 47, so no two paragraphs share a word: the first
    // is "tagaa" and the last "tagbv".
    for (int p = 0; p < 4; ++p, ++k) {
      std::string text;
      // Spreads the lengths between 3 and 82 words: k = 0, 1, 2, 3 give 3, 40, 77, 34. Since 37
      // and 80 share no factor, all 48 lengths differ, and page ends meet paragraphs of many
      // sizes.
      const int words = (k * 37) % 80 + 3;
      for (int w = 0; w < words; ++w) text += (w ? " " : "") + tag(k);
      blocks.push_back(text);
    }
    // A heading is one word too, from "sectiona" to "sectionl", so its line can be recognised the
    // same way as a paragraph's and is never mistaken for one.
    const std::string heading = std::string("section") + char('a' + s);
    is_heading[heading] = true;
    sections.push_back({{"heading", heading}, {"blocks", blocks}});
  }
  const std::string pdf = rendered({{"format", "pdf"}, {"title", "Long"}, {"sections", sections}});
  const std::string path = dir.path + "/long.pdf";
  write_file(path, pdf);
  const int pages = pdf_pages(path);
  ASSERT_GE(pages, 3) << "the document should need several pages";

  // For each page, the paragraph (or heading) of each line, in order.
  std::vector<std::vector<std::string>> page_lines;
  // Pages are extracted one at a time because the breaks are what is tested. Page n ends up at
  // `page_lines[n - 1]`.
  for (int n = 1; n <= pages; ++n) {
    std::vector<std::string> lines;
    std::istringstream in(pdf_text(path, n, n));
    for (std::string line; std::getline(in, line);) {
      const auto words = words_of(line);
      if (words.empty()) continue;  // blank lines and the page number
      for (const auto& w : words) EXPECT_EQ(w, words[0]) << "a line mixes paragraphs: " << line;
      lines.push_back(words[0]);
    }
    page_lines.push_back(lines);
  }
  for (int n = 0; n + 1 < pages; ++n) {
    SCOPED_TRACE("break after page " + std::to_string(n + 1));
    const auto& here = page_lines[n];
    const auto& next = page_lines[n + 1];
    // These two stop the test, since `back()` and `front()` below are undefined on an empty list.
    ASSERT_FALSE(here.empty());
    ASSERT_FALSE(next.empty());
    EXPECT_FALSE(is_heading.count(here.back())) << "a page ends with the heading " << here.back();
    // The same word on both sides of the break means that a paragraph was split there, and only
    // then is there something to count. As a word belongs to one paragraph, counting it on each
    // page gives that paragraph's lines there: five lines split 3 and 2 pass, 4 and 1 fail.
    if (here.back() == next.front() && !is_heading.count(here.back())) {
      const auto before = std::count(here.begin(), here.end(), here.back());
      const auto after = std::count(next.begin(), next.end(), next.front());
      EXPECT_GE(before, 2) << here.back() << " leaves one line at the foot of the page";
      EXPECT_GE(after, 2) << next.front() << " carries one line to the next page";
    }
  }
  // Nothing lost or doubled: every paragraph's lines appear, in order.
  std::vector<std::string> order;
  // Neighbouring equal lines collapse into one entry, also across a page break, so a split
  // paragraph still counts once. A paragraph that is missing lowers the total, and one interrupted
  // by another raises it.
  for (const auto& p : page_lines)
    for (const auto& l : p)
      if (order.empty() || order.back() != l) order.push_back(l);
  EXPECT_EQ(order.size(), 1u + 12u + 48u);  // the title, the headings, the paragraphs
}

namespace {

// The unpacked presentation, held in memory so that tests can look up a part by its full name in
// the archive.
struct Package {
  std::map<std::string, std::string> parts;  // name -> bytes
  // A missing or malformed part records a failure and still returns a document, if need be an
  // empty one. pugixml answers lookups on missing nodes with empty handles and empty strings, so
  // the caller's checks fail without crashing. The fatal ASSERT macros can't be used here because
  // the function returns a value.
  pugi::xml_document xml(const std::string& name) const {
    pugi::xml_document doc;
    const auto it = parts.find(name);
    EXPECT_NE(it, parts.end()) << name;
    if (it != parts.end()) EXPECT_TRUE(doc.load_string(it->second.c_str())) << name;
    return doc;
  }
};

// The package as unzip reads it, after `unzip -t` found it sound.
Package unzipped(const std::string& path) {
  const ToolRun test = run_tool({UNZIP_PATH, "-t", path});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  Package pkg;
  // `-Z1` lists the bare names, one to a line, which is what makes reading them with `getline`
  // possible.
  std::istringstream names(run_tool({UNZIP_PATH, "-Z1", path}).out);
  for (std::string name; std::getline(names, name);) {
    if (name.empty()) continue;
    // unzip treats the name as a wildcard pattern, and the brackets of "[Content_Types].xml" would
    // be read as a set of characters, so the name goes through `unzip_pattern` first. `-p` writes
    // just the part's bytes.
    const std::string bytes = run_tool({UNZIP_PATH, "-p", path, unzip_pattern(name)}).out;
    pkg.parts[name] = bytes;
  }
  return pkg;
}

// Every text of a slide's runs, and the paragraph properties of the paragraphs that hold one.
struct SlideText {
  // One string per paragraph, with its runs joined, at the same index as the paragraph's entry in
  // `directions`.
  std::vector<std::string> runs;
  std::vector<std::pair<std::string, std::string>> directions;  // (rtl, algn) of each paragraph with text
};

// Joins the runs of each paragraph, so a sentence that is split into several runs is compared as a
// whole. Paragraphs without text are skipped and take no index. An attribute that isn't there is
// recorded as an empty string.
SlideText slide_text(const pugi::xml_document& slide) {
  SlideText t;
  for (auto p : slide.select_nodes("//a:p")) {
    std::string text;
    for (auto r : p.node().select_nodes("a:r/a:t")) text += r.node().text().get();
    if (text.empty()) continue;
    t.runs.push_back(text);
    auto ppr = p.node().child("a:pPr");
    t.directions.emplace_back(ppr.attribute("rtl").value(), ppr.attribute("algn").value());
  }
  return t;
}

}  // namespace

// Checks the package from the outside in: first that parts, content types and relationships agree
// with each other, then the slide list, then the text, direction and colours on the slides.
TEST(PptxExport, AMinimalValidPackageWithOneSlidePerSection) {
  TempFolder dir;
  // The three sections differ on purpose: plain blocks in both languages, a block with a compare
  // chart, and a section without a heading that holds markup-like text and a flow chart.
  const Value input{
      {"format", "pptx"},
      {"title", "חלוקת תא"},
      {"rtl", true},
      {"style", "warm"},
      {"sections",
       {{{"heading", "מהי מיטוזה?"}, {"blocks", {"חלוקה שיוצרת שני תאים זהים", "ה-DNA משוכפל לפני החלוקה", "The cell cycle"}}},
        {{"heading", "השוואה"},
         {"blocks", {"מיטוזה: תאי גוף"}},
         {"chart", {{"type", "compare"}, {"title", "תאים"}, {"leftLabel", "מיטוזה"}, {"rightLabel", "מיוזה"},
                    {"points", {{{"label", "תאי בת"}, {"left", 2}, {"right", 4}}}}}}},
        {{"blocks", {"<b>not markup</b> & so on"}},
         {"chart", {{"type", "flow"}, {"title", "שלבים"}, {"steps", {"פרופאזה", "מטאפאזה"}}}}}}}};
  const std::string path = dir.path + "/deck.pptx";
  write_file(path, rendered(input));
  const Package pkg = unzipped(path);

  // Every part is well-formed XML, named in the content types (or covered by a default), and every
  // relationship points at a part that is there.
  const auto types = pkg.xml("[Content_Types].xml");
  // Part names in the content types start with a slash and names in the archive don't, so "/" is
  // added or cut off whenever the two are compared.
  std::set<std::string> overrides;
  for (auto o : types.select_nodes("//Override")) overrides.insert(o.node().attribute("PartName").value());
  for (const auto& [name, bytes] : pkg.parts) {
    SCOPED_TRACE(name);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(bytes.c_str())) << bytes.substr(0, 200);
    if (name != "[Content_Types].xml" && !name.ends_with(".rels")) EXPECT_TRUE(overrides.count("/" + name));
    if (!name.ends_with(".rels")) continue;
    // "ppt/slides/_rels/slide1.xml.rels" relates "ppt/slides/slide1.xml"; targets are relative to its folder.
    std::string folder = name.substr(0, name.find("_rels/"));
    for (auto r : doc.select_nodes("//Relationship")) {
      std::string target = folder + r.node().attribute("Target").value();
      // Resolves each ".." by removing it with the folder before it. In
      // "ppt/slides/../media/x.png" the match is at 10 and the slash before "slides" at 3, so 10
      // characters from position 4 go, leaving "ppt/media/x.png". When no earlier slash exists,
      // the removal starts at 0.
      while (target.find("/../") != std::string::npos) {
        const auto up = target.find("/../");
        const auto start = target.rfind('/', up - 1);
        target.erase(start == std::string::npos ? 0 : start + 1, up + 4 - (start == std::string::npos ? 0 : start + 1));
      }
      EXPECT_TRUE(pkg.parts.count(target)) << "missing " << target;
    }
  }
  // The other direction of the check above: a type may not be declared for a part that the archive
  // lacks.
  for (const auto& o : overrides) EXPECT_TRUE(pkg.parts.count(o.substr(1))) << "typed but absent: " << o;

  const auto presentation = pkg.xml("ppt/presentation.xml");
  EXPECT_EQ(presentation.select_nodes("//p:sldId").size(), 3u);
  EXPECT_STREQ(presentation.child("p:presentation").attribute("rtl").value(), "1");
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(pkg.parts.count("ppt/slides/slide" + std::to_string(i) + ".xml"));
  EXPECT_FALSE(pkg.parts.count("ppt/slides/slide4.xml"));

  const SlideText first = slide_text(pkg.xml("ppt/slides/slide1.xml"));
  // Guards the fixed indexes below: 0 is the heading and 1 to 3 are the section's blocks in order.
  // The slide number is read from the end instead.
  ASSERT_GE(first.runs.size(), 4u);
  EXPECT_EQ(first.runs[0], "מהי מיטוזה?");
  EXPECT_EQ(first.runs[2], "ה-DNA משוכפל לפני החלוקה");
  EXPECT_EQ(first.directions[2], (std::pair<std::string, std::string>{"1", "r"}));  // mostly Hebrew: right to left
  EXPECT_EQ(first.runs[3], "The cell cycle");
  // The deck is right to left, yet this English paragraph is not: direction and alignment are set
  // for each paragraph from its own text.
  EXPECT_EQ(first.directions[3], (std::pair<std::string, std::string>{"0", "l"}));
  // The slide's number and the style's background.
  EXPECT_EQ(first.runs.back(), "1 / 3");
  EXPECT_STREQ(pkg.xml("ppt/slides/slide1.xml").select_node("//p:bg//a:srgbClr").node().attribute("val").value(), "FFF4DF");

  // A slide without a heading takes the document's title; text that looks like markup stays text.
  const SlideText third = slide_text(pkg.xml("ppt/slides/slide3.xml"));
  EXPECT_EQ(third.runs[0], "חלוקת תא");
  EXPECT_EQ(third.runs[1], "<b>not markup</b> & so on");
  // The chart's texts are on its slide.
  const SlideText second = slide_text(pkg.xml("ppt/slides/slide2.xml"));
  // The search wants a paragraph that equals the text, not one that merely contains it. The
  // chart's numbers 2 and 4 must therefore appear as "2" and "4", with no decimals or unit.
  for (const char* text : {"תאים", "מיטוזה", "מיוזה", "תאי בת", "2", "4"})
    EXPECT_NE(std::find(second.runs.begin(), second.runs.end(), text), second.runs.end()) << text;
}

// Covers each style's background colour and a document with no sections, which still gets one
// slide carrying its title.
TEST(PptxExport, StylesAndAnEmptyDocument) {
  TempFolder dir;
  const std::pair<const char*, const char*> styles[] = {{"classic", "FFFFFF"}, {"warm", "FFF4DF"}, {"dark", "17202A"}};
  for (const auto& [style, background] : styles) {
    SCOPED_TRACE(style);
    const std::string path = dir.path + "/" + style + ".pptx";
    write_file(path, rendered({{"format", "pptx"}, {"title", "Only a title"}, {"style", style}, {"sections", Value::array()}}));
    const Package pkg = unzipped(path);
    EXPECT_EQ(pkg.xml("ppt/presentation.xml").select_nodes("//p:sldId").size(), 1u);
    const auto slide = pkg.xml("ppt/slides/slide1.xml");
    EXPECT_STREQ(slide.select_node("//p:bg//a:srgbClr").node().attribute("val").value(), background);
    EXPECT_EQ(slide_text(slide).runs.front(), "Only a title");
  }
  // The same document always gives the same bytes.
  const Value input{{"format", "pptx"}, {"title", "T"}, {"sections", {{{"blocks", {"a"}}}}}};
  // Renders twice and compares whole files, so a changing value such as the current time can't go
  // into the package unnoticed.
  EXPECT_EQ(rendered(input), rendered(input));
}

TEST(ExportText, DirectionsAndFileNames) {
  // Digits and punctuation don't decide a direction: "12 / 30" takes the document's, while "(3)
  // 120–150 words" is left to right even in a Hebrew document because its only letters are Latin.
  const struct {
    const char* line;
    Direction document, want;
  } lines[] = {
      {"The cell is small.", Direction::rtl, Direction::ltr},
      {"ה-DNA נמצא בגרעין התא.", Direction::ltr, Direction::rtl},
      {"In Hebrew a cell is תא.", Direction::rtl, Direction::rtl},  // any Hebrew letter, in a Hebrew document
      {"In Hebrew a cell is תא.", Direction::ltr, Direction::ltr},  // else the first strong character
      {"רעיונות הנאורות: Rousseau ו-Voltaire", Direction::rtl, Direction::rtl},
      {"Voltaire, Rousseau ו-Diderot", Direction::rtl, Direction::rtl},
      {"12 / 30", Direction::rtl, Direction::rtl},
      {"12 / 30", Direction::ltr, Direction::ltr},
      {"(3) 120–150 words", Direction::rtl, Direction::ltr},
      {"שָׁלוֹם", Direction::rtl, Direction::rtl},  // pointed letters
  };
  for (const auto& c : lines) EXPECT_EQ(line_direction(c.line, c.document), c.want) << c.line;

  // A run of spaces and punctuation becomes one hyphen, with none left at either end, and letters
  // are lowered beyond ASCII too. A title with nothing usable in it falls back to a fixed name.
  const std::pair<const char*, const char*> names[] = {
      {"Cell Division: Mitosis & Meiosis!", "cell-division-mitosis-meiosis.pdf"},
      {"?!...", "learning-export.pdf"},
      {"", "learning-export.pdf"},
      {"  חלוקת תא — שלבים  ", "חלוקת-תא-שלבים.pdf"},
      {"ÜBER Größe 2", "über-größe-2.pdf"},
  };
  for (const auto& [title, want] : names) EXPECT_EQ(export_file_name(title, "pdf"), want) << title;
  // The tab becomes a space, the control characters 01 and 7F vanish, and CR LF comes out as a
  // single line feed.
  EXPECT_EQ(printable_text("a\tb\x01\r\nc\x7f"), "a b\nc");
}

// The kind over the real program: the answer the core passes on, and the refusals of a document it cannot
// render.
TEST(RenderExportKind, AnswersBase64AndANameOrSaysWhatIsWrong) {
  Child worker({NOLVEX_WORKER_PATH});
  // Sends one job and gathers its messages up to the first that isn't progress, which is the final
  // one. Job ids are not compared, so each job must be finished before the next is sent. If the
  // output ends early, the list comes back without a final message.
  auto run = [&](const std::string& id, const Value& input) {
    worker.write_line(request_line(id, "render_export", Value{{"input", input}}));
    std::vector<worker::WorkerMessage> messages;
    while (auto m = worker.read_message()) {
      messages.push_back(*m);
      if (m->type != "progress") break;
    }
    return messages;
  };
  const auto pdf = run("p1", {{"format", "pdf"}, {"title", "Notes: Cells"}, {"sections", {{{"blocks", {"x"}}}}}});
  // Exactly one progress message and one result. This stops the test before the two indexes below
  // are used.
  ASSERT_EQ(pdf.size(), 2u) << worker.error_text();
  EXPECT_EQ(pdf[0].message.value_or(""), "rendering");
  ASSERT_EQ(pdf[1].type, "result") << pdf[1].message.value_or("");
  EXPECT_EQ(pdf[1].payload->at("suggestedName"), "notes-cells.pdf");
  EXPECT_TRUE(decode_base64(pdf[1].payload->at("bytes").get<std::string>()).starts_with("%PDF-"));

  const auto pptx = run("p2", {{"format", "pptx"}, {"title", "Deck"}, {"sections", Value::array()}, {"style", "dark"}});
  ASSERT_EQ(pptx.back().type, "result");
  EXPECT_EQ(pptx.back().payload->at("suggestedName"), "deck.pptx");
  // These four bytes open the first entry of a ZIP archive, the container that a pptx file is.
  EXPECT_TRUE(decode_base64(pptx.back().payload->at("bytes").get<std::string>()).starts_with("PK\x03\x04"));

  // One character over the limit of 1,000,000, all in the title, so the size check has to count
  // the title and not just the sections.
  const std::string big(1'000'001, 'a');
  const struct {
    Value input;
    std::string error;
  } refusals[] = {
      {nullptr, "invalid payload for job kind `render_export`: invalid type: null, expected struct ExportDocument"},
      {{{"format", "docx"}, {"title", "T"}, {"sections", Value::array()}},
       "invalid payload for job kind `render_export`: unknown variant `docx`, expected `pdf` or `pptx`"},
      {{{"format", "pdf"}, {"sections", Value::array()}}, "invalid payload for job kind `render_export`: missing field `title`"},
      {{{"format", "pdf"}, {"title", "T"}, {"sections", Value::array()}, {"style", "neon"}},
       "invalid payload for job kind `render_export`: unknown variant `neon`, expected one of `classic`, `warm`, `dark`"},
      {{{"format", "pdf"}, {"title", big}, {"sections", Value::array()}},
       "the export document is too large (at most 500 sections and 1,000,000 characters)"},
  };
  int n = 0;
  for (const auto& r : refusals) {
    // The refusals go to the same process one after another, as bad0 to bad4, so each also shows
    // that the one before it left the program able to answer. Taking the last message allows for
    // progress sent before a refusal.
    const auto messages = run("bad" + std::to_string(n++), r.input);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, "error");
    EXPECT_EQ(messages.back().message.value_or(""), r.error);
  }
}
