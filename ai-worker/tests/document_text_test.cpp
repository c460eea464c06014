// Text out of uploaded documents: PDF, DOCX and PPTX made by the tests themselves, the text as it is
// handed on, and the files made to exhaust memory or to break the readers.
#include "document_fixtures.hpp"
#include "export_support.hpp"
#include "support.hpp"
#include "worker_program/document_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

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
// Notes written in an office suite (Hebrew with English names, numbers, a range, brackets and a table, then an
// English page quoting Hebrew), saved by LibreOffice as PDF and as DOCX: the PDF reads as the DOCX does,
// every line in the order it was written. poppler orders the cells of a row by its own reading of the page,
// so the table's lines are compared as a set.
class OfficePdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    const std::string source = std::string(NOLVEX_SOURCE_DIR) + "/testdata/documents/hebrew-notes.fodt";
    // Each conversion in its own profile, so the two can run at once.
    auto convert = [&source](const std::string& format, ToolRun& run) {
      run = run_tool({std::string(SOFFICE_PATH), "-env:UserInstallation=file://" + folder_->path + "/profile-" + format,
                      "--headless", "--convert-to", format, "--outdir", folder_->path, source});
    };
    ToolRun pdf, docx;
    std::thread other([&] { convert("docx", docx); });
    convert("pdf", pdf);
    other.join();
    conversion_ = pdf.out + pdf.err + docx.out + docx.err;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static std::string converted(const std::string& extension) {
    std::ifstream in(folder_->path + "/hebrew-notes." + extension, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "LibreOffice made no " << extension << ": " << conversion_;
    return bytes;
  }

  static inline TempFolder* folder_ = nullptr;
  static inline std::string conversion_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(OfficePdf, ReadInTheOrderItWasWritten) {
  const std::string pdf = text_or_error(pdf_text(converted("pdf")));
  const std::string docx = text_or_error(office_text(converted("docx"), DocumentType::docx));
  const std::vector<std::string> want = lines_of(docx);
  std::vector<std::string> got = lines_of(pdf);
  ASSERT_EQ(want.size(), 12u) << docx;
  ASSERT_EQ(got.size(), want.size()) << pdf;
  // The Hebrew page's paragraphs, the table, the English page.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 10, 11}) EXPECT_EQ(got[i], want[i]) << "line " << i << " of\n" << pdf;
  std::vector<std::string> got_table(got.begin() + 6, got.begin() + 10), want_table(want.begin() + 6, want.begin() + 10);
  std::sort(got_table.begin(), got_table.end());
  std::sort(want_table.begin(), want_table.end());
  EXPECT_EQ(got_table, want_table) << pdf;
  // No bidirectional marks are left for the model to trip over.
  for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
    EXPECT_EQ(pdf.find(mark), std::string::npos) << pdf;
}

// Lines as poppler writes them for a right-to-left page, read back: what stays ambiguous after layout (a
// number beside a word of the other direction) is read the way a writer puts it.
TEST(DocumentText, VisualLinesBackInWritingOrder) {
  const struct {
    const char* poppler;
    const char* want;
  } cases[] = {
      {"\u202B\u05d7\u05d9\u05d1\u05d5\u05e8 \u202A 150\u2013120\u202C\u05de\u05d9\u05dc\u05d9\u05dd\u202C",
       "\u05d7\u05d9\u05d1\u05d5\u05e8 120\u2013150 \u05de\u05d9\u05dc\u05d9\u05dd"},
      {"\u202B\u202A.The Enlightenment began in 1685\u202C\u202C", "The Enlightenment began in 1685."},
      {"\u202B\u05e1\u05e2\u05d9\u05e3 \u202A.3\u202C\u202C", "\u05e1\u05e2\u05d9\u05e3 3."},
      {"plain English line, 12\u201340", "plain English line, 12\u201340"},
      {"\u202B\u202C", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logical_line(c.poppler), c.want) << c.poppler;
}
