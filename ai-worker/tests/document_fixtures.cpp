/*
 * Builds the tests' documents and runs LibreOffice for them. cairo writes a PDF piece by piece
 * straight into a string, while an archive is built in a temporary file that is read back and then
 * removed. The callbacks handed to zip_bytes only register sources; libzip pulls the content
 * inside zip_close, so a source's data must live until then. Archive failures throw, whereas a
 * conversion reports its failure in the returned OfficeRun.
 */
#include "document_fixtures.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; it passes the test's own environment on to
// LibreOffice.
extern "C" char** environ;

namespace nolvex::worker_program::testing {
namespace {

// cairo calls this repeatedly with consecutive pieces of the file; closure is the string that
// make_pdf passed in.
cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A source of `size` bytes of one repeated XML-ish line, made as libzip asks for them.
struct RepeatedBytes {
  std::uint64_t size;
  // Bytes handed out since the last open, which is also the offset of the next byte.
  std::uint64_t given = 0;
  zip_error_t error;
};

// libzip drives this with one command at a time. The state is on the heap and belongs to the
// source, which deletes it on the free command.
zip_int64_t repeated_bytes(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* self = static_cast<RepeatedBytes*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Each open starts again at the first byte, so a second reading gives the same content.
      self->given = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamped to what is left: with size 100 and given 90, a request for 64 bytes gets 10, and
      // the next gets 0, which means the end.
      const zip_uint64_t n = std::min<zip_uint64_t>(len, self->size - self->given);
      static const char kLine[] = "<w:p><w:r><w:t>boom</w:t></w:r></w:p>\n";
      auto* out = static_cast<char*>(data);
      // Indexing by overall offset keeps the pattern unbroken between reads. The line is 38 bytes
      // without its terminating null, so a read starting at offset 40 begins with kLine[2].
      for (zip_uint64_t i = 0; i < n; ++i) out[i] = kLine[(self->given + i) % (sizeof kLine - 1)];
      self->given += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = self->size;
      // libzip trusts only the fields whose bits are set here.
      st->valid |= ZIP_STAT_SIZE;
      // For this command libzip expects the size of the structure as the sign of success.
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&self->error, data, len);
    case ZIP_SOURCE_FREE:
      delete self;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Writes an archive through `fill` into a file of its own and answers the file's bytes.
template <class Fill>
std::string zip_bytes(Fill fill) {
  // mkstemp overwrites the X characters in place, so the path has to be a writable string.
  std::string path = (std::filesystem::temp_directory_path() / "nolvex-fixture-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  int error = 0;
  // The file already exists, empty, from mkstemp; truncating makes libzip start a new archive
  // instead of reading it as one.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  fill(archive);
  // Compression and writing happen here. A failed close leaves the archive open, which is why its
  // error text can still be read.
  if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(archive));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// The archive reads its entries when it is closed, so each gets a copy of its own that libzip frees.
void add(zip_t* archive, const std::string& name, const std::string& content) {
  // malloc(0) may return null, which would look like exhausted memory. It must be malloc because
  // libzip releases the buffer with free.
  void* copy = std::malloc(content.size() ? content.size() : 1);
  if (!copy) throw std::runtime_error("out of memory");
  std::memcpy(copy, content.data(), content.size());
  zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
  // With the overwrite flag a repeated name replaces the earlier entry, so the last content wins.
  if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0)
    throw std::runtime_error("zip_file_add failed for " + name);
}

constexpr const char* kDocxTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

// The target must match the entry name that make_docx uses for the body.
constexpr const char* kDocxRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// The body goes in unescaped, so callers must pass well-formed XML; the w prefix it may use is
// bound here.
std::string docx_document(const std::string& body_xml) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         body_xml + "</w:body></w:document>";
}

}  // namespace

// Going byte by byte is enough for UTF-8, since no byte of a multi-byte character equals one of
// these four. Apostrophes stay as they are.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string make_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to, &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  for (const auto& page : pages) {
    // Lines are neither wrapped nor moved to a new page: the baselines are 60, 76, 92 and so on,
    // so the 49th, at 828, is the last one above the page's lower edge at 842.
    double y = 60;
    for (const auto& line : page) {
      cairo_move_to(cr, 50, y);
      cairo_show_text(cr, line.c_str());
      y += 16;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing sends the rest of the PDF through append_to; out is complete only after this.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  return zip_bytes([&](zip_t* archive) {
    for (const auto& [name, content] : entries) add(archive, name, content);
  });
}

std::string make_docx(const std::string& body_xml) {
  return make_zip({{"[Content_Types].xml", kDocxTypes},
                   {"_rels/.rels", kDocxRels},
                   {"word/document.xml", docx_document(body_xml)}});
}

std::string docx_paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r></w:p>";
}

std::string make_pptx(const std::vector<std::pair<int, std::vector<std::string>>>& slides) {
  // The presentation part lists no slides, so a slide's number stands only in its file name.
  std::vector<std::pair<std::string, std::string>> entries{
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"ppt/presentation.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>)"}};
  // Entries keep the caller's order: slides 10, 1, 2 are stored in that order, which lets a test
  // tell sorting by number from archive order.
  for (const auto& [number, paragraphs] : slides) {
    std::string body;
    for (const auto& p : paragraphs) body += "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + xml_escape(p) + "</a:t></a:r></a:p>";
    entries.emplace_back(
        "ppt/slides/slide" + std::to_string(number) + ".xml",
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
        R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)"
        R"(<a:bodyPr/>)" + body + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>");
  }
  return make_zip(entries);
}

std::string zip_bomb_docx(std::uint64_t expanded) {
  return zip_bytes([&](zip_t* archive) {
    add(archive, "[Content_Types].xml", kDocxTypes);
    // On the heap because libzip reads the source in zip_close, after this callback has returned.
    // The content is generated in pieces and never held whole.
    auto* state = new RepeatedBytes{expanded, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive, repeated_bytes, state);
    if (!source || zip_file_add(archive, "word/document.xml", source, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("could not add the expanding entry");
  });
}

// The archive lists count + 1 entries: a count of 3 gives word/document.xml, e/0, e/1 and e/2.
std::string many_entries_docx(std::size_t count) {
  return zip_bytes([&](zip_t* archive) {
    add(archive, "word/document.xml", docx_document(docx_paragraph("Real text.")));
    for (std::size_t i = 0; i < count; ++i) {
      zip_source_t* source = zip_source_buffer(archive, nullptr, 0, 0);
      if (!source || zip_file_add(archive, ("e/" + std::to_string(i)).c_str(), source, 0) < 0)
        throw std::runtime_error("zip_file_add failed");
    }
  });
}

// Reads the output until it closes or the guard runs out, waits for the leader to exit, kills the
// group, and only then reaps the leader.
OfficeRun convert_with_office(const std::string& source, const std::string& format, const std::string& out_dir,
                              const std::string& profile_dir) {
  // A first conversion sets up its profile; on a busy machine that takes a while, but never this long.
  constexpr auto kGuard = std::chrono::seconds(150);
  // No shell is involved, so a format holding quotes and braces arrives as one argument.
  std::vector<std::string> argv{SOFFICE_PATH, "-env:UserInstallation=file://" + profile_dir, "--headless",
                                "--convert-to", format, "--outdir", out_dir, source};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  OfficeRun run;
  int out[2];
  // Close-on-exec keeps these ends out of a conversion started at the same time by another thread,
  // which would otherwise hold the pipe open. The copies made by dup2 do stay open in the child.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, so the kill of -pid below reaches
  // its helpers too.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  // posix_spawn returns the error number itself and does not report it through errno.
  if (rc != 0) {
    ::close(out[0]);
    run.output = "could not start " + argv[0] + ": " + std::strerror(rc);
    return run;
  }
  const auto until = std::chrono::steady_clock::now() + kGuard;
  auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Never negative, because poll would take a negative timeout as waiting forever.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  };
  // Its output closes when every process of the conversion has ended (they all hold it).
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the guard ran out; finished stays false and the group is killed below.
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      run.finished = true;
      break;
    }
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // The leader stays unreaped, so the group's id cannot name anyone else's processes yet.
  siginfo_t info{};
  while (run.finished && left_ms() > 0) {
    // With WNOHANG the call also succeeds when nothing has exited yet, so a cleared pid is what
    // tells the two apart.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    if (info.si_pid == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closed output alone is not enough; the leader must also have exited in time.
  run.finished = run.finished && info.si_pid == pid;
  ::kill(-pid, SIGKILL);
  int status = 0;
  // Reaping comes after the kill, so even a hung leader ends and this wait returns.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout or a death by signal the status keeps its -1.
  if (run.finished && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace nolvex::worker_program::testing
