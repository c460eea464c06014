// Text out of uploaded documents: PDF, DOCX and PPTX made by the tests themselves, the text as it is
// handed on, and the files made to exhaust memory or to break the readers.
#include "document_fixtures.hpp"
#include "export_support.hpp"
#include "support.hpp"
#include "worker_program/document_text.hpp"
#include "worker_program/pdf_export.hpp"
#include "worker_program/pdf_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

using namespace nolvex;
using namespace nolvex::worker_program;
using namespace nolvex::worker_program::testing;

namespace {

std::string text_or_error(const std::expected<RawText, Error>& r) {
  return r ? tidy_text(r->text).text : "error " + r.error().text;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

std::string write_file(const TempFolder& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.path + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(DocumentText, PdfPagesInOrder) {
  const std::string pdf = make_pdf({{"Weather report", "It rained all day."}, {"Second page: the sun came out."}});
  EXPECT_EQ(text_or_error(pdf_text(pdf)), "Weather report\nIt rained all day.\n\nSecond page: the sun came out.");
}

TEST(DocumentText, DocxBodyTextOnly) {
  const std::string body =
      // A word split over runs, a tab, a line break inside one paragraph, an entity.
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t>Hel</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>lo</w:t></w:r><w:r><w:tab/><w:t>there</w:t></w:r>"
      "<w:r><w:br/><w:t>next line &amp; more</w:t></w:r></w:p>"
      // Deleted text and field codes are not the document's text; empty paragraphs make no blank lines.
      "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r>"
      "<w:r><w:t xml:space=\"preserve\">kept </w:t></w:r></w:p><w:p/><w:p/>"
      // A table's cells, and Hebrew as it came.
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell one</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>שלום עולם</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  EXPECT_EQ(text_or_error(office_text(make_docx(body), DocumentType::docx)),
            "Hello\tthere\nnext line & more\nkept\n\ncell one\nשלום עולם");
}

TEST(DocumentText, PptxSlidesByNumber) {
  // Written out of order, and slide 10 after slide 2 only by number.
  const std::string pptx = make_pptx({{10, {"Ten"}}, {1, {"One", "One b"}}, {2, {"Two"}}});
  EXPECT_EQ(text_or_error(office_text(pptx, DocumentType::pptx)), "One\nOne b\n\nTwo\n\nTen");
}

TEST(DocumentText, DamagedAndHostileFilesEndWithTheirError) {
  const std::string big_text = docx_paragraph(repeat("x", 64));
  struct Case {
    const char* what;
    std::string bytes;
    DocumentType type;
    std::string error;
  };
  const Case cases[] = {
      {"not a PDF", "%PDF-1.4 then nothing", DocumentType::pdf, "sample_file_read_failed: not a readable PDF"},
      {"not an archive", "PK but nothing more", DocumentType::docx, "sample_file_read_failed: not a ZIP archive"},
      {"a DOCX without a body", make_zip({{"word/other.xml", "<a/>"}}), DocumentType::docx,
       "sample_file_read_failed: not a Word document (no word/document.xml)"},
      {"a PPTX without slides", make_zip({{"ppt/presentation.xml", "<a/>"}}), DocumentType::pptx,
       "sample_file_read_failed: not a PowerPoint presentation (no slides)"},
      {"a body that is not XML", make_zip({{"word/document.xml", "<w:document><w:body>"}}), DocumentType::docx,
       "sample_file_read_failed: a text part is not XML (Start-end tags mismatch)"},
      // 64 MiB of XML from a hundred kilobytes or so: refused at the cap, before it is all expanded.
      {"a decompression bomb", zip_bomb_docx(64u << 20), DocumentType::docx,
       "sample_file_too_large: the document's text parts expand to more than 24 MiB"},
      {"too many entries", many_entries_docx(kMaxArchiveEntries), DocumentType::docx,
       "sample_file_too_large: the archive lists more than 10000 entries"},
      // Each slide is small; all of them together are too much.
      {"slides that add up", make_pptx([&] {
         std::vector<std::pair<int, std::vector<std::string>>> slides;
         for (int i = 1; i <= 30; ++i) slides.push_back({i, {repeat("y", 1u << 20)}});
         return slides;
       }()),
       DocumentType::pptx, "sample_file_too_large: the document's text parts expand to more than 24 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = document_text(c.bytes, c.type);
    ASSERT_FALSE(r) << r->text.substr(0, 200);
    EXPECT_EQ(r.error().text, c.error);
  }
  // Just under the entry limit is an ordinary archive.
  EXPECT_EQ(text_or_error(office_text(many_entries_docx(kMaxArchiveEntries - 1), DocumentType::docx)), "Real text.");
}

TEST(DocumentText, TidyingAndTheCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc"},
      {"\n\n  \nfirst  \t\n\n\n\nsecond\n \n", "first\n\nsecond"},
      {"page\fnext", "page\n\nnext"},
      {std::string("nul\0and\x07 bell", 13), "nuland bell"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"  leading spaces stay", "  leading spaces stay"},
  };
  for (const auto& [raw, tidy] : cases) {
    SCOPED_TRACE(raw);
    const CappedText t = tidy_text(raw);
    EXPECT_EQ(t.text, tidy);
    EXPECT_FALSE(t.truncated);
  }
  // The limit counts code points: Hebrew letters are two bytes each.
  const std::string letter = "א";
  CappedText exact = tidy_text(repeat(letter, kMaxDocumentText));
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.text.size(), kMaxDocumentText * letter.size());
  CappedText over = tidy_text(repeat(letter, kMaxDocumentText) + "ב");
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.text, repeat(letter, kMaxDocumentText));
}

TEST(DocumentText, SampleFiles) {
  TempFolder dir;
  const std::string long_body = [] {
    std::string body;
    for (int i = 0; i < 700; ++i) body += docx_paragraph(repeat("ש", 99));
    return body;
  }();
  auto outcome = [](const std::expected<CappedText, Error>& r) {
    return r ? std::string(r->truncated ? "cut " : "whole ") + std::to_string(r->text.size())
             : "error " + r.error().text;
  };
  // 700 paragraphs of 99 letters and their line feeds: 69,999 code points, cut to 50,000.
  EXPECT_EQ(outcome(sample_file_text(write_file(dir, "long.docx", make_docx(long_body)), DocumentType::docx)),
            "cut " + std::to_string(500 * (99 * 2 + 1)));
  EXPECT_EQ(outcome(sample_file_text(write_file(dir, "empty.docx", make_docx("<w:p/>")), DocumentType::docx)),
            "error no_extractable_text");
  EXPECT_EQ(outcome(sample_file_text(write_file(dir, "blank.pdf", make_pdf({{" "}})), DocumentType::pdf)),
            "error no_extractable_text");
  EXPECT_EQ(outcome(sample_file_text(write_file(dir, "big.pdf", std::string(kMaxDocumentBytes + 1, ' ')),
                                     DocumentType::pdf)),
            "error sample_file_too_large: the file is larger than 15 MiB");
  EXPECT_EQ(outcome(sample_file_text(dir.path + "/missing.pdf", DocumentType::pdf)),
            "error sample_file_read_failed: No such file or directory");
  // A link is not followed, whatever it points at.
  const std::string target = write_file(dir, "real.docx", make_docx(docx_paragraph("linked")));
  std::filesystem::create_symlink(target, dir.path + "/link.docx");
  EXPECT_EQ(outcome(sample_file_text(dir.path + "/link.docx", DocumentType::docx)),
            "error sample_file_read_failed: Too many levels of symbolic links");
}

}  // namespace
// Notes written in an office suite, saved by LibreOffice as PDF and as DOCX (in a profile of each conversion's own,
// so that they run at once): the PDF reads as the DOCX does, every paragraph in the order it was written.
class OfficePdf : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    made_.clear();
    delete folder_;
    folder_ = nullptr;
  }

  struct Converted {
    std::string pdf, docx;
  };

  // testdata/documents/NAME.fodt as PDF and DOCX, converted at the first call, both at once.
  static const Converted& converted(const std::string& name) {
    if (!folder_) folder_ = new TempFolder;
    auto [it, fresh] = made_.try_emplace(name);
    if (!fresh) return it->second;
    const std::string source = std::string(NOLVEX_SOURCE_DIR) + "/testdata/documents/" + name + ".fodt";
    OfficeRun pdf, docx;
    std::thread other(
        [&] { docx = convert_with_office(source, "docx", folder_->path, folder_->path + "/profile-docx"); });
    pdf = convert_with_office(source, "pdf", folder_->path, folder_->path + "/profile-pdf");
    other.join();
    for (const auto& [extension, run, bytes] :
         {std::tuple{"pdf", &pdf, &it->second.pdf}, std::tuple{"docx", &docx, &it->second.docx}}) {
      *bytes = read_file(folder_->path + "/" + name + "." + extension);
      EXPECT_EQ(run->status, 0) << "LibreOffice " << (run->finished ? "failed" : "did not finish") << " the "
                                << extension << ": " << run->output;
      EXPECT_FALSE(bytes->empty()) << "LibreOffice made no " << extension << ": " << run->output;
    }
    return it->second;
  }

  static inline TempFolder* folder_ = nullptr;
  static inline std::map<std::string, Converted> made_;
};

const char* const kEmbeddingMarks[] = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                       "\u2066", "\u2067", "\u2068", "\u2069"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(OfficePdf, ReadInTheOrderItWasWritten) {
  const Converted& notes = converted("hebrew-notes");
  const std::string pdf = text_or_error(pdf_text(notes.pdf));
  const std::string docx = text_or_error(office_text(notes.docx, DocumentType::docx));
  const std::vector<std::string> want = lines_of(docx);
  std::vector<std::string> got = lines_of(pdf);
  ASSERT_EQ(want.size(), 12u) << docx;
  ASSERT_EQ(got.size(), want.size()) << pdf;
  // The Hebrew page's paragraphs, the table row by row (each right to left), the English page.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i << " of\n" << pdf;
  // No bidirectional marks are left for the model to trip over.
  for (const char* mark : kEmbeddingMarks) EXPECT_EQ(pdf.find(mark), std::string::npos) << pdf;
}

// The text without its white space, and for each character kept, where it stood.
std::pair<std::string, std::vector<std::size_t>> squeezed(std::string_view text) {
  std::pair<std::string, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') continue;
    if (text.substr(i, 2) == "\u00A0") {
      ++i;
      continue;
    }
    out.first += text[i];
    out.second.push_back(i);
  }
  return out;
}

// The length of a list's number ("12." "3)") or bullet at `at`, or 0.
std::size_t list_label(std::string_view text, std::size_t at) {
  for (const std::string_view bullet : {"\u2022", "\u25E6", "\u25AA", "\u2013"})
    if (text.substr(at, bullet.size()) == bullet) return bullet.size();
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end > at && end < text.size() && (text[end] == '.' || text[end] == ')') ? end + 1 - at : 0;
}

// Each paragraph of the DOCX's text (one a line) against the PDF's text in turn, white space and line breaks
// ignored, since the PDF wraps where the DOCX does not: for every paragraph that does not come next, what the
// PDF has there instead; then anything the PDF has beyond the last paragraph. A list's number or bullet that
// starts a line in front of a paragraph is passed over: the DOCX keeps it in its numbering, the PDF draws it.
std::vector<std::string> paragraphs_out_of_order(const std::string& pdf, const std::string& docx) {
  const auto [all, where] = squeezed(pdf);
  auto excerpt = [&](std::size_t from, std::size_t length) {
    if (from >= all.size()) return std::string("(the end)");
    const std::size_t to = std::min(all.size(), from + length);
    return pdf.substr(where[from], (to < all.size() ? where[to] : pdf.size()) - where[from]);
  };
  std::vector<std::string> problems;
  std::size_t at = 0;
  for (const std::string& paragraph : lines_of(docx)) {
    const std::string want = squeezed(paragraph).first;
    if (want.empty()) continue;
    std::size_t start = at;
    const bool line_start = at < all.size() && (where[at] == 0 || pdf[where[at] - 1] == '\n');
    if (all.compare(start, want.size(), want) != 0 && line_start) start += list_label(all, at);
    if (all.compare(start, want.size(), want) == 0) {
      at = start + want.size();
      continue;
    }
    problems.push_back("DOCX: " + paragraph + "\nPDF:  " + excerpt(at, want.size()));
    if (const std::size_t found = all.find(want, at); found != std::string::npos) at = found + want.size();
  }
  if (at < all.size()) problems.push_back("PDF beyond the last paragraph: " + excerpt(at, all.size()));
  return problems;
}

// Hebrew notes on the French Revolution, saved by LibreOffice with its default settings: a page that is mostly
// Hebrew (long wrapped paragraphs with numbers, ranges, percentages, times and bracketed English names, lists, a
// table, an English paragraph, a right-aligned and a justified paragraph), then a page that is mostly English
// (with Hebrew paragraphs, lists and a table).
TEST_F(OfficePdf, EveryParagraphReadsAsTheDocxDoes) {
  const Converted& notes = converted("revolution-notes");
  const std::string pdf = text_or_error(pdf_text(notes.pdf));
  const std::string docx = text_or_error(office_text(notes.docx, DocumentType::docx));
  ASSERT_GT(lines_of(docx).size(), 30u) << docx;
  std::string report;
  for (const auto& problem : paragraphs_out_of_order(pdf, docx)) report += problem + "\n\n";
  EXPECT_EQ(report, "") << "the PDF's text:\n" << pdf;
  for (const char* mark : kEmbeddingMarks) EXPECT_EQ(pdf.find(mark), std::string::npos) << pdf;
}

// Every paragraph of `pdf` against the paragraphs of `source` (one a line), as a report of what differs.
std::string differences(const std::string& pdf, const std::string& source) {
  std::string report;
  for (const auto& problem : paragraphs_out_of_order(pdf, source)) report += problem + "\n\n";
  return report;
}

// Hebrew lines that start and end in English (one-line paragraphs, one after an English paragraph, and lines of a
// justified paragraph), paragraphs that wrap right after a joiner (a phone number, an e-mail address, a link, a
// path, a time range), right-to-left tables with cells of two to five lines and cells merged across rows and
// columns, and an English page with two columns and a table of two-line cells, each saved by LibreOffice.
TEST_F(OfficePdf, LinesCellsAndColumnsReadAsTheDocxDoes) {
  for (const std::string name : {"mixed-lines", "timetable", "course-columns"}) {
    const Converted& notes = converted(name);
    const std::string pdf = text_or_error(pdf_text(notes.pdf));
    const std::string docx = text_or_error(office_text(notes.docx, DocumentType::docx));
    ASSERT_GT(lines_of(docx).size(), 5u) << name << ":\n" << docx;
    EXPECT_EQ(differences(pdf, docx), "") << name << ", the PDF's text:\n" << pdf;
  }
}

// The words of a text, white space of any kind between them: a word that a PDF splits shows as two.
std::vector<std::string> spaced_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A verse with vowel points and the same verse with cantillation and its English name, in a Hebrew font that
// places its marks, and centred paragraphs that mix Hebrew and English, saved by LibreOffice: every mark stays with its letter and no
// word comes apart, as in the DOCX.
TEST_F(OfficePdf, PointedVerseAndCentredLinesReadAsTheDocxDoes) {
  const Converted& notes = converted("pointed-verse");
  const std::string pdf = text_or_error(pdf_text(notes.pdf));
  const std::string docx = text_or_error(office_text(notes.docx, DocumentType::docx));
  ASSERT_EQ(lines_of(docx).size(), 5u) << docx;
  EXPECT_EQ(differences(pdf, docx), "") << "the PDF's text:\n" << pdf;
  EXPECT_EQ(spaced_words(pdf), spaced_words(docx)) << "the PDF's text:\n" << pdf;
}

// A PDF saved with a password to open it is refused with that reason, which the screens tell the learner.
TEST(DocumentText, PasswordProtectedPdfIsRefusedAsSuch) {
  TempFolder folder;
  const OfficeRun run = convert_with_office(
      std::string(NOLVEX_SOURCE_DIR) + "/testdata/documents/hebrew-notes.fodt",
      R"(pdf:writer_pdf_Export:{"EncryptFile":{"type":"boolean","value":"true"},)"
      R"("DocumentOpenPassword":{"type":"string","value":"secret"}})",
      folder.path, folder.path + "/profile");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(text_or_error(pdf_text(read_file(folder.path + "/hebrew-notes.pdf"))),
            "error sample_file_read_failed: the PDF is password-protected");
}

// The program's own PDF export (cairo and pango, each line laid out in its own direction) fed back as material:
// Hebrew paragraphs whose lines start with a link or an English name and end in English, lines that wrap after
// the joiners of a link, a path and a phone number, and pointed verses, read as they were written.
TEST(DocumentText, OwnExportReadsAsItsSource) {
  const std::vector<std::string> paragraphs = {
      "Newton ניסח שלושה חוקים, ואחריו בא Einstein",
      "מחר נלמד על Darwin ועל Mendel",
      "את הסיכום המלא של השיעור אפשר למצוא בכתובת https://www.example.org/physics/lessons/three/summary ושם יש "
      "גם קישור לתרגילים של Halliday ושל Resnick, ולשאלות מהבחינה של Google Classroom ששלח המרצה Feynman",
      "המורה ביקשה שנקרא את הפרק השני לפני השיעור הבא, ושנשלח את הסיכום לכתובת water-class@example.org או "
      "לקובץ notes/physics/lesson-three/summary.pdf במחשב של הכיתה, ומי שצריך עזרה יתקשר בטלפון 04-8291234.",
      // A pointed verse, and one with cantillation and its English name, wrapping over two lines.
      "בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ׃ וְהָאָרֶץ הָיְתָה תֹהוּ וָבֹהוּ וְחֹשֶׁךְ עַל־פְּנֵי תְהוֹם "
      "וְרוּחַ אֱלֹהִים מְרַחֶפֶת עַל־פְּנֵי הַמָּיִם׃",
      "בְּרֵאשִׁ֖ית בָּרָ֣א אֱלֹהִ֑ים (Genesis 1:1) אֵ֥ת הַשָּׁמַ֖יִם וְאֵ֥ת הָאָֽרֶץ׃ וְהָאָ֗רֶץ הָיְתָ֥ה תֹ֙הוּ֙ וָבֹ֔הוּ וְחֹ֖שֶׁךְ עַל־פְּנֵ֣י "
      "תְה֑וֹם",
  };
  ExportDocument document;
  document.rtl = true;
  document.title = "סיכום השיעור";
  ExportSection section;
  for (const auto& paragraph : paragraphs) section.blocks.push_back(paragraph);
  document.sections.push_back(section);
  const auto file = render_pdf(document);
  ASSERT_TRUE(file) << file.error().text;
  const std::string pdf = text_or_error(pdf_text(*file));
  std::string source = document.title + "\n";
  for (const auto& paragraph : paragraphs) source += paragraph + "\n";
  EXPECT_EQ(differences(pdf, source), "") << "the PDF's text:\n" << pdf;
  // The pointed verses come last; no word of theirs comes apart (a link may wrap inside itself).
  const std::vector<std::string> all = spaced_words(pdf), pointed = spaced_words(paragraphs[4] + " " + paragraphs[5]);
  ASSERT_GE(all.size(), pointed.size()) << pdf;
  EXPECT_EQ(std::vector(all.end() - static_cast<std::ptrdiff_t>(pointed.size()), all.end()), pointed)
      << "the PDF's text:\n" << pdf;
}

// A pointed word as poppler's word boxes give it: a mark drawn apart from the pen's way inside its letter's box
// becomes a word of its own; it goes with that letter, not after the word on its left.
TEST(DocumentText, MarksStayWithTheirLetters) {
  auto word = [](std::string text, double left, double right, std::vector<std::pair<double, double>> units) {
    return PageWord{std::move(text), left, 100, right, 115.6, false, std::move(units)};
  };
  // "אֱלֹהִים" stands as "םיִהֹל" (its characters from the left), "א", and the hataf segol under the alef.
  std::vector<PageWord> words = {
      word("םיִהֹל", 436.5, 461.8,
           {{436.5, 443}, {443, 446}, {446, 446}, {446, 454}, {454, 454}, {454, 461.8}}),
      word("א", 461.8, 469.8, {{461.8, 469.8}}),
      word("ֱ", 462.3, 462.3, {{462.3, 462.3}}),
  };
  EXPECT_EQ(reading_text(std::move(words)), "אֱלֹהִים");
}

// A pointed word whose marks are drawn off their letters (a sheva under the letter before its own, a vav's dot
// over the letter after), as LibreOffice draws "וְרוּחַ": the order the marks were written in gives each its
// letter, written left to right as the word stands (each Hebrew letter's marks just before it, which poppler's raw
// text wraps turned around in embeddings) or in reading order (each letter's marks after it); and the gap that the
// sheva's place made between poppler's words is no space.
TEST(DocumentText, MarksGoWithTheLetterTheyWereWrittenWith) {
  auto word = [](std::string text, double left, double right, bool space,
                 std::vector<std::pair<double, double>> units) {
    return PageWord{std::move(text), left, 56.1, right, 71.7, space, std::move(units)};
  };
  // The word, then "אר" on its right; poppler's raw text as LibreOffice and cairo wrote them.
  for (const std::string written :
       {"\u05B7\u202B\u05D7\u202C\n\u05BC \u202B\u05B0\u05E8\u05D5\u202C \u202B\u05D5\u202C \u202B\u05D0\u05E8\u202C",
        "\u202B\u05D0\u202C\n\u202B\u05E8\u202C\n\u202B\u05D5\u202C\n\u05B0\n\u202B\u05E8\u202C\n"
        "\u202B\u05D5\u202C\n\u05BC\n\u202B\u05D7\u202C\n\u05B7"}) {
    std::vector<PageWord> words = {
        word("ח", 89.5, 97.3, false, {{89.5, 97.3}}),
        word("\u05B7", 89.7, 89.7, true, {{89.7, 89.7}}),
        word("\u05BC", 93.7, 93.7, true, {{93.7, 93.7}}),
        word("ור\u05B0", 97.3, 105.0, true, {{97.3, 100.5}, {100.5, 105.0}, {105.0, 105.0}}),
        word("ו", 107.3, 110.6, true, {{107.3, 110.6}}),
        // The same letter elsewhere on the line, followed by a letter: as wide as it is drawn.
        word("רא", 120.0, 134.8, false, {{120.0, 126.8}, {126.8, 134.8}}),
    };
    EXPECT_EQ(reading_text(std::move(words), [&](double, double) { return written; }), "אר וְרוּחַ") << written;
  }
}

// One line at a time, in the direction of its paragraph: lines as poppler's word boxes give them (every character
// in the order it stands from the left, so a Hebrew word comes letter by letter from its end) and as its page
// text writes them (Hebrew words in reading order, the rest as it stands, wrapped in embedding marks), starting
// and ending with numbers, brackets and punctuation.
TEST(DocumentText, LinesBackInTheOrderTheyWereWritten) {
  const struct {
    const char* poppler;
    Direction paragraph;
    const char* want;
  } cases[] = {
      // Word boxes.
      {".הכפהמה רכיכב גרוהל אצוה 1793 ראוניבו ,)Varennes( ןרווב רצענו 1791", Direction::rtl,
       "1791 ונעצר בוורן (Varennes), ובינואר 1793 הוצא להורג בכיכר המהפכה."},
      {"תויוכז תרהצה תא 1789 טסוגואב 26-ב המסרפ )Assemblée nationale( תימואלה הפסאה", Direction::rtl,
       "האספה הלאומית (Assemblée nationale) פרסמה ב-26 באוגוסט 1789 את הצהרת זכויות"},
      {"ילויב 14-ב .16-ה יאול", Direction::rtl, "לואי ה-16. ב-14 ביולי"},
      {"ורגסנ זירפבו ,שדוח לכב 3.5%-כב", Direction::rtl, "בכ-3.5% בכל חודש, ובפריז נסגרו"},
      {"-כ הבג )1794–1793( רורטה ןוטלש", Direction::rtl, "שלטון הטרור (1793–1794) גבה כ-"},
      {".18:30 העשב םיקוושה", Direction::rtl, "השווקים בשעה 18:30."},
      {".)Place de la Bastille( היליטסבה", Direction::rtl, "הבסטיליה (Place de la Bastille)."},
      {"1791–1790 םינשב השדח הקוח•", Direction::rtl, "•חוקה חדשה בשנים 1790–1791"},
      {"1794–1793", Direction::rtl, "1793–1794"},
      {".The Enlightenment began in 1685", Direction::rtl, "The Enlightenment began in 1685."},
      {"In Hebrew, a cell is את (plural םיאת).", Direction::ltr, "In Hebrew, a cell is תא (plural תאים)."},
      {"Key dates: 1789, 1793–1794 and 1799.", Direction::ltr, "Key dates: 1789, 1793–1794 and 1799."},
      // Page text: a line of a right-to-left page, wrapped in a right-to-left embedding ...
      {"\u202B\u202A 17,000\u202Cהוצאות להורג רשמיות\u202A .\u202Cבאותן שנים עלה מחיר הלחם בכ\u202A 3.5%-\u202C"
       "בכל חודש\u202A ,\u202Cובפריז נסגרו\u202C",
       Direction::rtl, "17,000 הוצאות להורג רשמיות. באותן שנים עלה מחיר הלחם בכ-3.5% בכל חודש, ובפריז נסגרו"},
      {"\u202Bהמלוכה האבסולוטית של לואי ה\u202A .16-\u202Cב\u202A 14-\u202Cביולי \u202A 1789\u202C"
       "כבש ההמון את הבסטיליה (\u202A.)Bastille\u202C\u202C",
       Direction::rtl, "המלוכה האבסולוטית של לואי ה-16. ב-14 ביולי 1789 כבש ההמון את הבסטיליה (Bastille)."},
      {"\u202Bשלטון הטרור (\u202A )1794–1793\u202Cגבה כ\u202A-\u202C\u202C", Direction::rtl,
       "שלטון הטרור (1793–1794) גבה כ-"},
      // ... and of a left-to-right page, where only the Hebrew runs are.
      {"\u202B לפי\u202C.1880 \u202B ביולי מאז\u202C14-\u202B והוא נחגג מדי שנה ב\u202C,\"\u202B"
       "בעברית קוראים לאירוע \"כיבוש הבסטיליה\u202C",
       Direction::rtl, "בעברית קוראים לאירוע \"כיבוש הבסטיליה\", והוא נחגג מדי שנה ב-14 ביולי מאז 1880. לפי"},
      {".)Place de la Bastille( \u202Bהבסטיליה\u202C", Direction::rtl, "הבסטיליה (Place de la Bastille)."},
      {"\u202B\u05d7\u05d9\u05d1\u05d5\u05e8 \u202A 150\u2013120\u202C\u05de\u05d9\u05dc\u05d9\u05dd\u202C",
       Direction::rtl, "\u05d7\u05d9\u05d1\u05d5\u05e8 120\u2013150 \u05de\u05d9\u05dc\u05d9\u05dd"},
      {"\u202B\u202A.The Enlightenment began in 1685\u202C\u202C", Direction::rtl, "The Enlightenment began in 1685."},
      {"\u202B\u05e1\u05e2\u05d9\u05e3 \u202A.3\u202C\u202C", Direction::rtl, "\u05e1\u05e2\u05d9\u05e3 3."},
      {"plain English line, 12\u201340", Direction::ltr, "plain English line, 12\u201340"},
      {"\u202B\u202C", Direction::rtl, ""},
      // A right-to-left line that breaks right after a joiner of a number, an address or a link: the joiner
      // stands right of its word, at the line's end, and stays there.
      {"04- ןופלטב רשקתהל", Direction::rtl, "להתקשר בטלפון 04-"},
      {"water- לא בותכל", Direction::rtl, "לכתוב אל water-"},
      {"https:// רתאב", Direction::rtl, "באתר https://"},
      {"notes/physics/ הייקיתב", Direction::rtl, "בתיקייה notes/physics/"},
      {"Monday: םויב", Direction::rtl, "ביום Monday:"},
      // A joiner between the link and a Hebrew letter is that letter's ("ב-"), and one left of a word is the
      // sentence's ("Einstein." at the end of a Hebrew sentence).
      {"https://-ב רקבל", Direction::rtl, "לבקר ב-https://"},
      {".Einstein אב וירחאו", Direction::rtl, "ואחריו בא Einstein."},
  };
  for (const auto& c : cases) EXPECT_EQ(logical_line(c.poppler, c.paragraph), c.want) << c.poppler;
}

