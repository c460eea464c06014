#include "worker_program/pdf_layout.hpp"

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace nolvex::worker_program {
// The code of several files is compiled as one; a namespace of its own keeps these names apart.
namespace pdf_reading {
namespace {

using UText = icu::UnicodeString;

bool is_embedding_mark(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::optional<Direction> strong_direction(UChar32 c) {
  switch (u_charDirection(c)) {
    case U_LEFT_TO_RIGHT:
      return Direction::ltr;
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
      return Direction::rtl;
    default:
      return std::nullopt;
  }
}

bool holds_right_to_left(const UText& text) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    if (strong_direction(text.char32At(i)) == Direction::rtl) return true;
  return false;
}

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

// `text` laid out by the bidirectional algorithm at paragraph level `level`: its characters in the order they
// stand on a line, left to right (no mirroring: each character keeps its code, as a PDF's text does). With an
// inverse `mode`, the text is taken as such a line and brought back to an order it may have been written in.
std::optional<UText> reordered(const UText& text, UBiDiLevel level, UBiDiReorderingMode mode) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
  if (!bidi) return std::nullopt;
  ubidi_setReorderingMode(bidi.get(), mode);
  ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), level, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  UText out;
  // Reordering never adds characters without the insert options.
  const int32_t n = ubidi_writeReordered(bidi.get(), out.getBuffer(text.length() + 1), text.length() + 1, 0, &status);
  out.releaseBuffer(U_SUCCESS(status) ? n : 0);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// Characters that join the parts of a number, an address or a link ("04-8291234", "water-class@example.org",
// "https://"): a line may break right after them.
bool is_joiner(UChar32 c) { return c == '-' || c == '/' || c == ':' || c == '@' || c == '.' || c == '_'; }

bool left_to_right_or_digit(UChar32 c) {
  const UCharDirection d = u_charDirection(c);
  return d == U_LEFT_TO_RIGHT || d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER;
}

// The first private-use code point: private-use characters are strong left-to-right, and no PDF's text of a
// line holds one where it matters here.
constexpr UChar32 kHeldJoiner = 0xF0000;

// A right-to-left line ends at its left. When it breaks after a joiner that follows a left-to-right word or a
// number ("04-" before "8291234" on the next line), the joiner stands on the page right of that word, as it was
// written; read alone, it would be taken as a neutral between the word and the line's end and moved to the
// word's other side ("-04"). Such joiners are held as left-to-right characters while the line is read back. A
// joiner glued to a right-to-left letter ("ב-" in "ב-https://") belongs to that letter and is left alone.
UText holding_line_end_joiners(const UText& visual, std::vector<UChar32>& held) {
  int32_t end = 0;  // the end of the line's first word from the left
  while (end < visual.length() && !u_isspace(visual.char32At(end))) end = visual.moveIndex32(end, 1);
  int32_t last_strong = -1;  // the last left-to-right letter or digit of that word
  for (int32_t i = 0; i < end; i = visual.moveIndex32(i, 1))
    if (left_to_right_or_digit(visual.char32At(i))) last_strong = i;
  if (last_strong < 0) return visual;
  const int32_t from = visual.moveIndex32(last_strong, 1);
  int32_t to = from;
  while (to < end && is_joiner(visual.char32At(to))) to = visual.moveIndex32(to, 1);
  if (to < end) {
    if (strong_direction(visual.char32At(to)) != Direction::rtl) return visual;
    to = visual.moveIndex32(to, -1);
  }
  if (to <= from) return visual;
  UText out(visual, 0, from);
  for (int32_t i = from; i < to; i = visual.moveIndex32(i, 1)) {
    out.append(kHeldJoiner + static_cast<UChar32>(held.size()));
    held.push_back(visual.char32At(i));
  }
  out.append(visual, to, visual.length() - to);
  return out;
}

UText released(const UText& text, const std::vector<UChar32>& held) {
  if (held.empty()) return text;
  UText out;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    const auto k = static_cast<std::size_t>(c - kHeldJoiner);
    out.append(c >= kHeldJoiner && k < held.size() ? held[k] : c);
  }
  return out;
}

UText logical_of(const UText& visual, Direction paragraph);

UText logical(const UText& visual, Direction paragraph) {
  if (paragraph == Direction::ltr) return logical_of(visual, paragraph);
  std::vector<UChar32> held;
  const UText holding = holding_line_end_joiners(visual, held);
  return released(logical_of(holding, paragraph), held);
}

// A visual line back in reading order. Reading back is ambiguous where a number stands beside a word of the
// other direction: in a Hebrew paragraph "Windows 10" and "10 Windows" both stand as "Windows 10". A number is
// taken with the foreign word before it when that reading lays out to the same line (so "1685" stays at the end
// of ".The Enlightenment began in 1685"); otherwise numbers read alone, as a range between Hebrew words does
// ("1794–1793" laid out from "1793–1794"). In a left-to-right paragraph numbers read alone first.
UText logical_of(const UText& visual, Direction paragraph) {
  const bool rtl = paragraph == Direction::rtl;
  std::optional<UText> fallback;
  for (const UBiDiReorderingMode mode :
       {rtl ? UBIDI_REORDER_INVERSE_NUMBERS_AS_L : UBIDI_REORDER_INVERSE_LIKE_DIRECT,
        rtl ? UBIDI_REORDER_INVERSE_LIKE_DIRECT : UBIDI_REORDER_INVERSE_NUMBERS_AS_L}) {
    auto back = reordered(visual, rtl ? 1 : 0, mode);
    if (!back) continue;
    auto again = reordered(*back, rtl ? 1 : 0, UBIDI_REORDER_DEFAULT);
    if (again && *again == visual) return *back;
    // Failing both, the reading that treats the line as a writer's text.
    if (mode == UBIDI_REORDER_INVERSE_LIKE_DIRECT) fallback = std::move(back);
  }
  return fallback.value_or(visual);
}

// A line of poppler's page text as it stands on the page. poppler writes each run in the order of the embedding
// it wraps the run in (a Hebrew run in reading order inside a right-to-left one, the rest as it stands inside a
// left-to-right one, outside any on a left-to-right page), whatever the characters' own classes would make of
// it; so the embeddings alone decide, and the marks go.
UText visual_of_marked(const UText& text) {
  std::vector<UChar32> chars;
  std::vector<UBiDiLevel> levels;
  std::vector<UBiDiLevel> stack{0};
  std::size_t ignored = 0;  // embeddings deeper than a level can go
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c == 0x202B || c == 0x202E || c == 0x2067 || c == 0x202A || c == 0x202D || c == 0x2066 || c == 0x2068) {
      const bool rtl = c == 0x202B || c == 0x202E || c == 0x2067;
      const auto next = static_cast<UBiDiLevel>(rtl ? (stack.back() + 1) | 1 : (stack.back() + 2) & ~1);
      if (next > UBIDI_MAX_EXPLICIT_LEVEL) {
        ++ignored;
      } else {
        stack.push_back(next);
      }
    } else if (c == 0x202C || c == 0x2069) {
      if (ignored > 0) {
        --ignored;
      } else if (stack.size() > 1) {
        stack.pop_back();
      }
    } else {
      chars.push_back(c);
      levels.push_back(stack.back());
    }
  }
  std::vector<int32_t> order(chars.size());
  if (!chars.empty()) ubidi_reorderVisual(levels.data(), static_cast<int32_t>(levels.size()), order.data());
  UText out;
  for (const int32_t logical_index : order) out.append(chars[static_cast<std::size_t>(logical_index)]);
  return out;
}

UText logical_text(const UText& line, Direction paragraph) {
  bool marked = false;
  for (int32_t i = 0; i < line.length() && !marked; ++i) marked = is_embedding_mark(line.charAt(i));
  if (!marked && paragraph == Direction::ltr && !holds_right_to_left(line)) return line;
  return logical(marked ? visual_of_marked(line) : line, paragraph);
}

// ---- Layout ----

struct Box {
  double left, top, right, bottom;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  void add(const Box& b) {
    left = std::min(left, b.left);
    top = std::min(top, b.top);
    right = std::max(right, b.right);
    bottom = std::max(bottom, b.bottom);
  }
};

double vertical_overlap(const Box& a, const Box& b) { return std::min(a.bottom, b.bottom) - std::max(a.top, b.top); }

struct Word {
  UText text;
  Box box;
  bool space_after;
  std::vector<std::pair<double, double>> at;  // where each UTF-16 unit of the text stands, or nothing
};

// How far a line could have grown on either side: to the next piece of text on its line (a table's neighbouring
// cell), or to the text's margin.
struct Room {
  double left = 0, right = 0;
  bool cell_left = false, cell_right = false;
};

// Words side by side on one line of the page with no wide gap between them: a line of a paragraph or of a
// table cell.
struct Piece {
  std::vector<Word> words;
  Box box;
  Room room;
  std::size_t on_line = 1;  // pieces on its line
  UText visual;
  // The strong characters at its two ends, and whether it holds any of each direction.
  std::optional<Direction> left_end, right_end;
  std::array<bool, 2> holds{};
};

// Pieces below one another that are read as one: a paragraph, or the text of one table cell.
struct Block {
  std::vector<std::size_t> pieces;
  Box box;
  Room room;  // the narrowest its lines had: a cell's lines under the row's first line have no neighbours
  double widest = 0;
  double line_height = 0;
  std::optional<Direction> leaning;
  std::optional<Direction> direction;
  std::optional<double> line_gap;  // between its last two lines
  std::array<std::vector<UText>, 2> reading;  // each piece read left to right, then right to left
};

std::size_t index_of(Direction d) { return d == Direction::ltr ? 0 : 1; }

// Gaps wider than this many line heights part the cells of a table row or the columns of a page; a justified
// line's widest spaces and the gap after a list's number stay below it. Narrower gaps down to the second
// bound part cells when they are wider than the line's own spaces by the third: a justified line widens all of
// its spaces alike.
constexpr double kCellGap = 1.5;
constexpr double kNarrowCellGap = 0.6;
constexpr double kSpacesInCellGap = 2.5;

bool is_mark(UChar32 c) { return u_charType(c) == U_NON_SPACING_MARK; }

bool only_marks(const UText& text) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    if (!is_mark(text.char32At(i))) return false;
  return true;
}

// The characters of poppler's raw text in the order they were written: each run poppler wrapped in a
// right-to-left embedding turned back, its spaces and line feeds left out. Nothing when the text holds an
// embedding of another kind, whose order could not be told.
std::optional<std::vector<UChar32>> written_order(const UText& raw) {
  std::vector<UChar32> out, run;
  bool in_run = false;
  for (int32_t i = 0; i < raw.length(); i = raw.moveIndex32(i, 1)) {
    const UChar32 c = raw.char32At(i);
    if (c == 0x202B) {
      if (in_run) return std::nullopt;
      in_run = true;
    } else if (c == 0x202C) {
      if (!in_run) return std::nullopt;
      out.insert(out.end(), run.rbegin(), run.rend());
      run.clear();
      in_run = false;
    } else if (c < 0x10000 && (is_embedding_mark(static_cast<char16_t>(c)) || c == 0x200E || c == 0x200F)) {
      return std::nullopt;
    } else if (!u_isspace(c)) {
      (in_run ? run : out).push_back(c);
    }
  }
  if (in_run) return std::nullopt;
  return out;
}

struct Letter {
  std::size_t word;
  UChar32 c;
  std::pair<double, double> at;
  bool rtl;
  std::vector<UChar32> marks;  // in the order they are read
  bool before_mark = false;     // poppler saw a mark start where it ends
};

// Gives each mark of a pointed line its letter from the order the producer wrote them in. Shapers give a letter
// and then its marks (HarfBuzz's clusters), and producers write each run of a line either in that order (cairo:
// right to left for Hebrew) or turned around as it stands on the page, left to right (LibreOffice: a Hebrew
// letter's marks just before it); a line of both languages is written run by run. So the letters come in
// stretches that stand side by side, each in the order they stand or in the reverse: each stretch is found as the
// longest that goes on matching, and one that could stand in two places leaves the order untold. A Hebrew
// letter's marks come just after it where the line's Hebrew stretches were written in reverse, just before it
// where they were written as they stand; a left-to-right letter's just after it. False, with nothing changed,
// when the written text is not this line's, or the order tells no single letter for some mark.
bool marks_by_written_order(std::vector<Letter>& letters, const std::vector<UChar32>& free_marks,
                            const std::vector<UChar32>& written) {
  const std::size_t n = letters.size();
  std::vector<std::size_t> bases;  // where the letters stand in the written text
  for (std::size_t i = 0; i < written.size(); ++i)
    if (!is_mark(written[i])) bases.push_back(i);
  if (bases.size() != n || n == 0) return false;
  // The letter each written one is, stretch by stretch; a page made to be matched letter by letter stops.
  std::vector<std::size_t> letter_of(n);
  std::vector<bool> used(n);
  std::optional<int> hebrew_step;  // +1 where Hebrew stretches were written as they stand, -1 in reverse
  std::size_t budget = 64 * n + 4096;
  for (std::size_t k = 0; k < n;) {
    std::size_t best = 0;
    std::vector<std::pair<std::size_t, int>> at_best;
    for (std::size_t v = 0; v < n; ++v) {
      if (used[v] || letters[v].c != written[bases[k]]) continue;
      for (const int step : {1, -1}) {
        std::size_t length = 1;
        for (std::ptrdiff_t u = static_cast<std::ptrdiff_t>(v) + step;
             k + length < n && u >= 0 && u < static_cast<std::ptrdiff_t>(n) &&
             !used[static_cast<std::size_t>(u)] && letters[static_cast<std::size_t>(u)].c == written[bases[k + length]];
             u += step)
          ++length;
        budget -= std::min(budget, length);
        if (budget == 0) return false;
        if (length > best) at_best.clear();
        if (length >= best) {
          best = length;
          at_best.emplace_back(v, step);
        }
      }
    }
    if (at_best.empty()) return false;
    // One letter matches both ways; two places do not tell which is meant.
    if (std::any_of(at_best.begin(), at_best.end(), [&](const auto& a) { return a.first != at_best.front().first; }))
      return false;
    const auto [v, step] = at_best.front();
    bool hebrew = false;
    for (std::size_t i = 0; i < best; ++i) {
      const auto u = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(v) + step * static_cast<std::ptrdiff_t>(i));
      letter_of[k + i] = u;
      used[u] = true;
      hebrew = hebrew || letters[u].rtl;
    }
    if (hebrew && best > 1) {
      if (hebrew_step && *hebrew_step != step) return false;
      hebrew_step = step;
    }
    k += best;
  }
  std::vector<std::vector<UChar32>> found(n);
  std::vector<UChar32> assigned;
  std::size_t i = 0;
  for (std::size_t k = 0; k <= n; ++k) {
    const std::size_t end = k < n ? bases[k] : written.size();
    // Marks between the letter written before and the letter written after.
    for (; i < end; ++i) {
      std::vector<std::size_t> on;
      if (k < n && letters[letter_of[k]].rtl && hebrew_step == 1) on.push_back(letter_of[k]);
      if (k > 0) {
        const Letter& before = letters[letter_of[k - 1]];
        if (before.rtl ? hebrew_step == -1 : strong_direction(before.c) == Direction::ltr)
          on.push_back(letter_of[k - 1]);
      }
      if (on.size() != 1) return false;
      found[on.front()].push_back(written[i]);
      assigned.push_back(written[i]);
    }
    if (k < n) i = bases[k] + 1;
  }
  std::vector<UChar32> expected = free_marks;
  std::sort(expected.begin(), expected.end());
  std::sort(assigned.begin(), assigned.end());
  if (expected != assigned) return false;
  for (std::size_t v = 0; v < n; ++v) {
    auto& marks = found[v];
    // Written as a Hebrew letter stands, left to right, a cluster's marks came last first.
    if (letters[v].rtl && hebrew_step == 1) std::reverse(marks.begin(), marks.end());
    letters[v].marks.insert(letters[v].marks.end(), marks.begin(), marks.end());
  }
  return true;
}

// Puts each combining mark of a line beside its letter: by the order they were written in, where `written` (the
// line's raw text) shows it, else by where the mark is drawn. poppler places a mark where its glyph was put:
// inside its letter's box when the producer moved it there, else on the edge between two letters or just beside
// its letter (a vav's dot); it may make a word of marks alone, or give a mark to the word on its left. A mark
// inside a letter's box is that letter's; a mark on an edge or beside a letter goes with the right-to-left letter
// on its right, the left-to-right letter on its left; else with the nearer. In a word's text as it stands (left
// to right), a right-to-left letter's marks come before it, since reading turns the run around, and a
// left-to-right letter's after it. Words without their characters' places keep their marks as poppler gave them.
void place_marks(std::vector<Word>& line, const std::optional<std::vector<UChar32>>& written) {
  std::vector<Letter> letters;
  std::vector<std::pair<UChar32, double>> marks;
  std::vector<bool> placed(line.size());
  for (std::size_t k = 0; k < line.size(); ++k) {
    const Word& w = line[k];
    if (w.at.size() != static_cast<std::size_t>(w.text.length())) continue;
    placed[k] = true;
    for (int32_t i = 0; i < w.text.length(); i = w.text.moveIndex32(i, 1)) {
      const UChar32 c = w.text.char32At(i);
      const auto at = w.at[static_cast<std::size_t>(i)];
      if (!is_mark(c)) {
        letters.push_back({k, c, at, strong_direction(c) == Direction::rtl, {}});
      } else {
        marks.emplace_back(c, (at.first + at.second) / 2);
        if (!letters.empty() && letters.back().word == k) letters.back().before_mark = true;
      }
    }
  }
  if (letters.empty() || marks.empty()) return;
  std::stable_sort(letters.begin(), letters.end(),
                   [](const Letter& a, const Letter& b) { return a.at.first < b.at.first; });
  std::vector<UChar32> free_marks;
  for (const auto& m : marks) free_marks.push_back(m.first);
  const bool all_placed = std::all_of(placed.begin(), placed.end(), [](bool p) { return p; });
  if (all_placed && written && marks_by_written_order(letters, free_marks, *written)) {
    // A letter ends where poppler saw the next character start. Where that was a mark put off the pen's way,
    // which may belong to the next word's first letter, the letter ends short and a gap shows that is none
    // (between "וְ" and "רוּחַ" when the sheva was written before the vav, under the resh). The same letter
    // followed by a letter or ending its word shows how wide it is.
    std::vector<std::pair<UChar32, double>> widths;
    for (const Letter& l : letters)
      if (!l.before_mark) widths.emplace_back(l.c, l.at.second - l.at.first);
    std::vector<std::optional<Box>> boxes(line.size());
    for (const Letter& l : letters) {
      double right = l.at.second;
      if (l.before_mark) {
        const auto same = std::find_if(widths.begin(), widths.end(), [&](const auto& w) { return w.first == l.c; });
        if (same != widths.end()) right = std::max(right, l.at.first + same->second);
      }
      auto& b = boxes[l.word];
      if (!b) b = line[l.word].box;
      b->left = std::min(b->left, l.at.first);
      b->right = std::max(b->right, right);
    }
    for (std::size_t k = 0; k < line.size(); ++k)
      if (boxes[k]) line[k].box = *boxes[k];
  } else {
    for (const auto& [c, x] : marks) {
      // The first letter that starts right of the mark.
      const auto right = std::upper_bound(letters.begin(), letters.end(), x,
                                          [](double v, const Letter& l) { return v < l.at.first; });
      Letter* on = nullptr;
      Letter* const before = right == letters.begin() ? nullptr : &*std::prev(right);
      Letter* const after = right == letters.end() ? nullptr : &*right;
      const double h = line.front().box.height();
      const double inside = 0.02 * h, near = 0.3 * h;
      if (before && x > before->at.first + inside && x < before->at.second - inside) {
        on = before;
      } else if (after && after->rtl && after->at.first - x < near) {
        on = after;
      } else if (before && !before->rtl && x - before->at.second < near) {
        on = before;
      } else if (before && after) {
        on = x - before->at.second <= after->at.first - x ? before : after;
      } else {
        on = before ? before : after;
      }
      on->marks.push_back(c);
    }
  }
  for (std::size_t k = 0; k < line.size(); ++k)
    if (placed[k]) {
      line[k].text.remove();
      line[k].at.clear();
    }
  for (const Letter& l : letters) {
    Word& w = line[l.word];
    if (l.rtl)
      for (auto m = l.marks.rbegin(); m != l.marks.rend(); ++m) w.text.append(*m);
    w.text.append(l.c);
    if (!l.rtl)
      for (const UChar32 m : l.marks) w.text.append(m);
  }
}

// A list's number or bullet as it stands: "1." ".1" "(12)" "א." "iv)" or one symbol.
bool is_list_label(const std::vector<Word>& run) {
  UText text;
  for (const auto& w : run) text.append(w.text);
  const int32_t length = text.countChar32();
  if (length == 0 || length > 4) return false;
  int letters = 0, digits = 0, brackets = 0, others = 0;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (u_isdigit(c)) {
      ++digits;
    } else if (u_isalpha(c)) {
      ++letters;
    } else if (c == '.' || c == ')' || c == '(') {
      ++brackets;
    } else {
      ++others;
    }
  }
  if (length == 1 && others == 1) return !u_isspace(text.char32At(0));
  return others == 0 && brackets > 0 && letters <= 2 && (letters > 0) != (digits > 0);
}

std::vector<std::vector<Word>> page_lines(std::vector<Word> words, const WrittenText& written) {
  std::sort(words.begin(), words.end(),
            [](const Word& a, const Word& b) { return a.box.top + a.box.bottom < b.box.top + b.box.bottom; });
  std::vector<std::vector<Word>> lines;
  Box band{};
  for (auto& w : words) {
    if (!lines.empty() && vertical_overlap(band, w.box) >= 0.5 * std::min(band.height(), w.box.height())) {
      band.add(w.box);
      lines.back().push_back(std::move(w));
      continue;
    }
    band = w.box;
    lines.emplace_back().push_back(std::move(w));
  }
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(), [](const Word& a, const Word& b) { return a.box.left < b.box.left; });
    // poppler makes words of some of a pointed text's marks; they belong with the letter they are drawn on,
    // their boxes (without width) say nothing of the spaces around, and their space stands for the letter's.
    std::optional<std::vector<UChar32>> order;
    if (written && std::any_of(line.begin(), line.end(), [](const Word& w) {
          for (int32_t i = 0; i < w.text.length(); i = w.text.moveIndex32(i, 1))
            if (is_mark(w.text.char32At(i))) return true;
          return false;
        })) {
      // poppler gives the characters whose baseline stands in the band. A line's baseline lies in the lower half
      // of its letters' boxes, and the lines next to it have theirs a line's height away; a mark may be drawn
      // raised or lowered off the baseline (a sheva inside a final kaf).
      std::vector<std::pair<double, double>> letters;  // top and bottom of each word of letters
      for (const auto& w : line)
        if (!only_marks(w.text)) letters.emplace_back(w.box.top, w.box.bottom);
      if (letters.empty()) letters.emplace_back(line.front().box.top, line.front().box.bottom);
      std::nth_element(letters.begin(), letters.begin() + static_cast<std::ptrdiff_t>(letters.size() / 2),
                       letters.end());
      const auto [top, bottom] = letters[letters.size() / 2];
      const double h = bottom - top;
      const std::string raw = written(top + 0.3 * h, bottom + 0.3 * h);
      order = written_order(UText::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))));
    }
    std::vector<Word> joined;
    for (auto& w : line) {
      if (!joined.empty() && only_marks(w.text)) {
        Word& into = joined.back();
        const bool both = into.at.size() == static_cast<std::size_t>(into.text.length()) &&
                          w.at.size() == static_cast<std::size_t>(w.text.length());
        into.text.append(w.text);
        if (both) {
          into.at.insert(into.at.end(), w.at.begin(), w.at.end());
        } else {
          into.at.clear();
        }
        into.space_after = into.space_after || w.space_after;
        continue;
      }
      joined.push_back(std::move(w));
    }
    place_marks(joined, order);
    // A word of marks alone that gave them all to their letters is no word.
    std::erase_if(joined, [](const Word& w) { return w.text.isEmpty(); });
    line = std::move(joined);
  }
  return lines;
}

// Whether a space stands between two words side by side. poppler marks the spaces within its own lines, and
// some that are none (between the letters of a pointed word, or of a word a producer placed glyph by glyph);
// a list's number and its text stand apart in its lines.
bool spaced(const Word& a, const Word& b) {
  const double gap = b.box.left - a.box.right;
  const double h = std::min(a.box.height(), b.box.height());
  return (a.space_after && gap > 0.12 * h) || gap > 0.25 * h;
}

Piece make_piece(std::vector<Word> words) {
  Piece p;
  p.box = words.front().box;
  for (std::size_t i = 0; i < words.size(); ++i) {
    p.box.add(words[i].box);
    p.visual.append(words[i].text);
    if (i + 1 < words.size() && spaced(words[i], words[i + 1])) p.visual.append(u' ');
  }
  p.words = std::move(words);
  for (int32_t i = 0; i < p.visual.length() && !p.left_end; i = p.visual.moveIndex32(i, 1))
    p.left_end = strong_direction(p.visual.char32At(i));
  for (int32_t i = 0; i < p.visual.length(); i = p.visual.moveIndex32(i, 1))
    if (auto d = strong_direction(p.visual.char32At(i))) p.holds[index_of(*d)] = true;
  for (int32_t i = p.visual.length(); i > 0 && !p.right_end;) {
    i = p.visual.moveIndex32(i, -1);
    p.right_end = strong_direction(p.visual.char32At(i));
  }
  return p;
}

// The width of the line's first word from the left (`from_left`) or from the right: the words up to a space.
double edge_word_width(const Piece& p, bool from_left) {
  const auto& w = p.words;
  if (from_left) {
    std::size_t i = 0;
    while (i + 1 < w.size() && !spaced(w[i], w[i + 1])) ++i;
    return w[i].box.right - w.front().box.left;
  }
  std::size_t i = w.size() - 1;
  while (i > 0 && !spaced(w[i - 1], w[i])) --i;
  return w.back().box.right - w[i].box.left;
}

// Whether `next` goes on with the text of `above`, the line over it: `above` was full, so that the first word of
// `next` would not have fitted into the room left on its line, on whichever side its alignment left it. Which
// word is first depends on the paragraph's direction; while that is open, either will do.
bool continues(const Block& block, const Piece& above, const Piece& next) {
  const double h = std::max(above.box.height(), next.box.height());
  // A neighbouring cell's text stands beyond both cells' padding.
  const double slack = 0.3 * h + (block.room.cell_left ? h : 0) + (block.room.cell_right ? h : 0);
  const double room = block.room.right - block.room.left - above.box.width();
  const double first_left = edge_word_width(next, true), first_right = edge_word_width(next, false);
  const double first = block.leaning == Direction::ltr   ? first_left
                       : block.leaning == Direction::rtl ? first_right
                                                         : std::min(first_left, first_right);
  return room < first + slack;
}

// The direction of a line of one language. A line that holds both says nothing of its paragraph by itself: a
// Hebrew sentence may start and end with English words ("Newton ... Einstein"), and an English one with Hebrew.
std::optional<Direction> decisive(const Piece& p) {
  return p.holds[0] != p.holds[1] ? p.left_end : std::nullopt;
}

// Punctuation where no writer puts it: a sentence mark or a closing bracket after a space or at the start of a
// line, an opening bracket before a space or at the end. A line read in the wrong direction is full of them.
int misplaced_marks(const UText& line) {
  int n = 0;
  const int32_t len = line.length();
  for (int32_t i = 0; i < len; ++i) {
    const char16_t c = line.charAt(i);
    if (c == 0) continue;
    const bool after_space = i == 0 || u_isspace(line.charAt(i - 1));
    const bool before_space = i + 1 == len || u_isspace(line.charAt(i + 1));
    if (u_strchr(u".,;:!?)]}", c) && after_space) ++n;
    if (u_strchr(u"([{", c) && before_space) ++n;
  }
  return n;
}

std::optional<Direction> first_strong(const std::vector<UText>& lines) {
  for (const auto& line : lines)
    for (int32_t i = 0; i < line.length(); i = line.moveIndex32(i, 1))
      if (auto d = strong_direction(line.char32At(i))) return d;
  return std::nullopt;
}

// The edge of its column that a paragraph keeps to, from its last line: a line that does not fill its room stands
// against the right edge in a right-to-left paragraph, against the left one in a left-to-right paragraph,
// however the line starts and ends. The paragraph's other lines are full, or may be indented. The edge is the
// paragraph's own where its lines show it (a table cell's, whose neighbours' text says nothing of its width),
// else its room's.
std::optional<Direction> kept_edge(const Block& b, const std::vector<Piece>& pieces) {
  const Piece& last = pieces[b.pieces.back()];
  const double h = last.box.height();
  auto by = [h](double left, double right, double far) -> std::optional<Direction> {
    if (right < 0.5 * h && left > far * h) return Direction::rtl;
    if (left < 0.5 * h && right > far * h) return Direction::ltr;
    return std::nullopt;
  };
  if (b.pieces.size() > 1)
    if (auto own = by(last.box.left - b.box.left, b.box.right - last.box.right, 1)) return own;
  return by(last.box.left - last.room.left, last.room.right - last.box.right, 2);
}

// A paragraph's direction is that of its first strong character, read in that direction. Where the text leaves
// that open (a line of English in a Hebrew paragraph reads ".The Enlightenment began in 1685" left to right and
// is consistent either way), the reading that puts no punctuation out of place wins. A paragraph of both
// languages then goes by the edge it keeps to, since its lines read consistently either way ("Newton ... Einstein"
// and "Einstein ... Newton"), else by its lines of one language; failing both, it is left to the text around it
// (its row of cells, the text before it). A paragraph of one language goes by the reading that is consistent,
// then by the letters that are more. A block without letters is left to its neighbours.
std::optional<Direction> decide(Block& b, const std::vector<Piece>& pieces) {
  std::array<int, 2> misplaced{};
  for (const Direction d : {Direction::ltr, Direction::rtl}) {
    auto& reading = b.reading[index_of(d)];
    for (const std::size_t p : b.pieces) {
      reading.push_back(logical_text(pieces[p].visual, d));
      misplaced[index_of(d)] += misplaced_marks(reading.back());
    }
  }
  if (misplaced[0] != misplaced[1]) return misplaced[0] < misplaced[1] ? Direction::ltr : Direction::rtl;
  std::array<bool, 2> holds{};
  for (const std::size_t p : b.pieces)
    for (const std::size_t d : {0, 1}) holds[d] = holds[d] || pieces[p].holds[d];
  if (holds[0] && holds[1]) {
    if (auto edge = kept_edge(b, pieces)) return edge;
    return b.leaning;
  }
  const bool ltr_holds = first_strong(b.reading[0]) == Direction::ltr;
  const bool rtl_holds = first_strong(b.reading[1]) == Direction::rtl;
  if (ltr_holds != rtl_holds) return ltr_holds ? Direction::ltr : Direction::rtl;
  std::array<std::size_t, 2> letters{};
  for (const std::size_t p : b.pieces) {
    const UText& v = pieces[p].visual;
    for (int32_t i = 0; i < v.length(); i = v.moveIndex32(i, 1))
      if (auto d = strong_direction(v.char32At(i))) ++letters[index_of(*d)];
  }
  if (letters[0] != letters[1]) return letters[0] > letters[1] ? Direction::ltr : Direction::rtl;
  return std::nullopt;
}

// The pieces among [from, to), one line's pieces from left to right, that reach over `box` from side to side:
// the first of them and the end, at most `most` further on.
std::pair<std::size_t, std::size_t> overlapping(const std::vector<Piece>& pieces, std::size_t from, std::size_t to,
                                                const Box& box, std::size_t most) {
  std::size_t lo = from, hi = to;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (pieces[mid].box.right <= box.left) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::size_t end = lo;
  while (end < to && end - lo < most && pieces[end].box.left < box.right) ++end;
  return {lo, end};
}

struct Layout {
  std::vector<Piece> pieces;
  std::vector<Block> blocks;
  double line_gap = 0;  // the gap between the lines of a paragraph
};

// The pieces of one line, left to right. The cells of a table sized to its text stand closer than a page's
// columns, but still well apart from the spaces between the words of the line.
std::vector<std::vector<Word>> line_pieces(std::vector<Word> line) {
  double space = -1;  // the narrowest space between two words of the line
  for (std::size_t i = 1; i < line.size(); ++i) {
    const double gap = line[i].box.left - line[i - 1].box.right;
    if (gap > 0.1 * line[i].box.height() && (space < 0 || gap < space)) space = gap;
  }
  std::vector<std::vector<Word>> runs;
  for (auto& w : line) {
    if (runs.empty()) {
      runs.emplace_back();
    } else {
      const double gap = w.box.left - runs.back().back().box.right;
      const double h = std::max(w.box.height(), runs.back().back().box.height());
      if (gap > kCellGap * h || (gap > kNarrowCellGap * h && gap > kSpacesInCellGap * space)) runs.emplace_back();
    }
    runs.back().push_back(std::move(w));
  }
  // A list's number or bullet stays with its text, the nearer of its neighbours: on its own it would make a
  // column of numbers beside the list.
  for (std::size_t i = 0; i < runs.size() && runs.size() > 1;) {
    if (!is_list_label(runs[i])) {
      ++i;
      continue;
    }
    const double gap_left = i > 0 ? runs[i].front().box.left - runs[i - 1].back().box.right : -1;
    const double gap_right = i + 1 < runs.size() ? runs[i + 1].front().box.left - runs[i].back().box.right : -1;
    const std::size_t into = gap_right < 0 || (gap_left >= 0 && gap_left <= gap_right) ? i - 1 : i;
    auto& left = runs[into];
    auto& right = runs[into + 1];
    left.insert(left.end(), std::make_move_iterator(right.begin()), std::make_move_iterator(right.end()));
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(into) + 1);
    i = into;
  }
  return runs;
}

// Whether `p` goes on with block `b`, whose last line `last` stands over it and over no other piece of its line.
bool goes_on(const Block& b, const Piece& last, const Piece& p) {
  const auto own = decisive(p);
  if (own && b.leaning && own != b.leaning) return false;
  const double h = std::max(last.box.height(), p.box.height());
  // A line shorter than the block's widest by more than the next line's first word ended its paragraph.
  if (b.widest - last.box.width() > std::max(edge_word_width(p, true), edge_word_width(p, false)) + 0.3 * h)
    return false;
  // Under a row of cells, a line with fewer pieces goes on with the cells it stands under: the row's other cells
  // have ended. How full a cell was cannot be told, since its neighbours' text need not reach its edges; the
  // lines of one cell start at one edge and follow each other as closely as its lines so far, while the text
  // after a table stands at least the cell's padding lower, and aside by it.
  if (last.on_line > p.on_line)
    return (std::abs(last.box.left - p.box.left) < 0.1 * h || std::abs(last.box.right - p.box.right) < 0.1 * h) &&
           (!b.line_gap || p.box.top - last.box.bottom < *b.line_gap + 0.1 * h);
  return continues(b, last, p);
}

void add_to(Block& b, std::size_t index, const Piece& p, const std::vector<Piece>& pieces) {
  if (!b.pieces.empty()) b.line_gap = p.box.top - pieces[b.pieces.back()].box.bottom;
  b.pieces.push_back(index);
  b.box.add(p.box);
  b.widest = std::max(b.widest, p.box.width());
  if (p.room.cell_left) b.room.left = std::max(b.room.left, p.room.left);
  if (p.room.cell_right) b.room.right = std::min(b.room.right, p.room.right);
  b.room.cell_left = b.room.cell_left || p.room.cell_left;
  b.room.cell_right = b.room.cell_right || p.room.cell_right;
  if (!b.leaning) b.leaning = decisive(p);
}

// The gaps between the pieces of a line: where a table's columns part on it. A line of more pieces than a table
// has columns is no table's; its gaps are not looked for elsewhere.
std::vector<std::pair<double, double>> gutters_of(const std::vector<std::vector<Word>>& pieces) {
  constexpr std::size_t kMostColumns = 64;
  std::vector<std::pair<double, double>> out;
  if (pieces.size() > kMostColumns) return out;
  for (std::size_t i = 1; i < pieces.size(); ++i)
    out.emplace_back(pieces[i - 1].back().box.right, pieces[i].front().box.left);
  return out;
}

// The cells of a table filled to their edges stand apart by no more than their padding, which can be less than
// the gap that parts cells on a line by itself; but the gap stays where it is from line to line, and a line of
// the table with shorter text shows it wide. A piece is cut where it has a gap clearly wider than its line's
// spaces (or than a wide space, when it has no other) at the place of such a gap of a line next to it. The spaces
// of a paragraph's lines never stand one over another along a whole gap that wide.
void cut_at_gutters(std::vector<std::vector<Word>>& pieces, const std::vector<std::pair<double, double>>& gutters) {
  if (gutters.empty()) return;
  double space = -1;  // the narrowest space between two words of the line's pieces
  std::size_t gaps = 0;
  for (const auto& run : pieces)
    for (std::size_t i = 1; i < run.size(); ++i) {
      const double gap = run[i].box.left - run[i - 1].box.right;
      if (gap <= 0.1 * run[i].box.height()) continue;
      ++gaps;
      if (space < 0 || gap < space) space = gap;
    }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    auto& run = pieces[k];
    for (std::size_t i = 1; i < run.size(); ++i) {
      const double left = run[i - 1].box.right, right = run[i].box.left;
      const double h = std::max(run[i - 1].box.height(), run[i].box.height());
      if (right - left < (gaps > 1 ? std::max(0.3 * h, 2 * space) : 0.4 * h)) continue;
      const bool under_gutter = std::any_of(gutters.begin(), gutters.end(), [&](const auto& g) {
        return std::min(right, g.second) - std::max(left, g.first) >= 0.5 * (right - left);
      });
      if (!under_gutter) continue;
      std::vector<Word> rest(std::make_move_iterator(run.begin() + static_cast<std::ptrdiff_t>(i)),
                             std::make_move_iterator(run.end()));
      run.erase(run.begin() + static_cast<std::ptrdiff_t>(i), run.end());
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(rest));
      break;  // the rest is looked at as a piece of its own
    }
  }
}

Layout build(std::vector<Word> words, const WrittenText& written) {
  Layout out;
  if (words.empty()) return out;
  double margin_left = words.front().box.left, margin_right = words.front().box.right;
  for (const auto& w : words) {
    margin_left = std::min(margin_left, w.box.left);
    margin_right = std::max(margin_right, w.box.right);
  }
  std::vector<std::vector<std::vector<Word>>> lines;  // each line's pieces
  std::vector<Box> bands;                               // where each line stands
  for (auto& line : page_lines(std::move(words), written)) {
    Box band = line.front().box;
    for (const auto& w : line) band.add(w.box);
    bands.push_back(band);
    lines.push_back(line_pieces(std::move(line)));
  }
  // Gutters pass from line to line, down and then up, while the lines follow each other closely.
  auto close = [&](std::size_t a, std::size_t b) {
    return bands[b].top - bands[a].bottom < 0.5 * std::max(bands[a].height(), bands[b].height());
  };
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (close(i - 1, i)) cut_at_gutters(lines[i], gutters_of(lines[i - 1]));
  for (std::size_t i = lines.size(); i-- > 1;)
    if (close(i - 1, i)) cut_at_gutters(lines[i - 1], gutters_of(lines[i]));
  // The gap between the lines of a paragraph: the lower quartile of the gaps between lines that follow closely,
  // since paragraphs and table rows stand further apart than their own lines.
  std::vector<double> line_gaps;
  for (std::size_t i = 1; i < bands.size(); ++i)
    if (close(i - 1, i)) line_gaps.push_back(bands[i].top - bands[i - 1].bottom);
  std::sort(line_gaps.begin(), line_gaps.end());
  const double line_gap = line_gaps.empty() ? 0 : line_gaps[line_gaps.size() / 4];
  out.line_gap = line_gap;

  std::vector<std::size_t> block_of;  // the block of each piece
  std::size_t above_first = 0;        // the first piece of the line above
  for (auto& line : lines) {
    const std::size_t first = out.pieces.size();
    for (auto& run : line) out.pieces.push_back(make_piece(std::move(run)));
    const std::size_t end = out.pieces.size();
    for (std::size_t i = first; i < end; ++i) {
      Piece& p = out.pieces[i];
      p.room.cell_left = i > first;
      p.room.cell_right = i + 1 < end;
      p.room.left = p.room.cell_left ? out.pieces[i - 1].box.right : margin_left;
      p.room.right = p.room.cell_right ? out.pieces[i + 1].box.left : margin_right;
      p.on_line = end - first;
    }
    // Each piece goes on with the block of the one piece it stands under, close below it, or starts a block.
    for (std::size_t i = first; i < end; ++i) {
      const Piece& p = out.pieces[i];
      std::optional<std::size_t> above;
      int candidates = 0;
      const auto [from, to] = overlapping(out.pieces, above_first, first, p.box, first - above_first);
      for (std::size_t k = from; k < to && candidates < 2; ++k) {
        const Piece& q = out.pieces[k];
        const double h = std::max(q.box.height(), p.box.height());
        // A gap wider than a paragraph's own parts a table's rows whose cells reach across the whole row.
        const double gap = p.box.top - q.box.bottom;
        if (gap < 0.5 * h && gap < line_gap + 0.25 * h && h <= 1.3 * std::min(q.box.height(), p.box.height())) {
          above = k;
          ++candidates;
        }
      }
      if (candidates == 1) {
        const auto [under_from, under_to] = overlapping(out.pieces, first, end, out.pieces[*above].box, 2);
        Block& b = out.blocks[block_of[*above]];
        if (under_to - under_from == 1 && goes_on(b, out.pieces[*above], p)) {
          add_to(b, i, p, out.pieces);
          block_of.push_back(block_of[*above]);
          continue;
        }
      }
      Block b;
      b.box = p.box;
      b.room = p.room;
      b.line_height = p.box.height();
      add_to(b, i, p, out.pieces);
      out.blocks.push_back(std::move(b));
      block_of.push_back(out.blocks.size() - 1);
    }
    above_first = first;
  }
  for (auto& b : out.blocks) b.direction = decide(b, out.pieces);
  return out;
}

// ---- Reading order: the page cut into bands (top to bottom) and the bands into columns (in the band's own
// direction), again and again: the cells of a table row come together, the columns of a page one after another.

struct Placed {
  std::size_t block;
  std::optional<Direction> row;  // the direction of the row of cells it stands in
};

std::optional<Direction> majority(const std::vector<Block>& blocks, const std::vector<std::size_t>& set) {
  std::array<std::size_t, 2> votes{};
  for (const std::size_t b : set)
    if (blocks[b].direction) ++votes[index_of(*blocks[b].direction)];
  if (votes[0] == votes[1]) return std::nullopt;
  return votes[0] > votes[1] ? Direction::ltr : Direction::rtl;
}

// Columns side by side that no line parts across: a page's columns, or the rows of a table held together by a
// cell merged across them. A table's rows are told by the top edges of their cells: every block of every column
// starts where a block of another column starts, at two places at least. Then the blocks are read row by row,
// each row's cells in the row's direction (the columns come in that order), a merged cell with the first row it
// stands in. Columns of a page, whose paragraphs do not start side by side all the way down, are left to be read
// one after another.
std::optional<std::vector<std::size_t>> table_rows(const std::vector<Block>& blocks,
                                                   const std::vector<std::vector<std::size_t>>& columns,
                                                   std::optional<Direction> row) {
  struct Start {
    double top;
    std::size_t column, block;
  };
  std::vector<Start> starts;
  for (std::size_t c = 0; c < columns.size(); ++c)
    for (const std::size_t b : columns[c]) starts.push_back({blocks[b].box.top, c, b});
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.top < b.top; });
  // Starts within a third of a line of each other are one row's.
  std::vector<std::vector<Start>> rows;
  for (const Start& s : starts) {
    if (rows.empty() || s.top - rows.back().front().top > 0.3 * blocks[s.block].line_height) rows.emplace_back();
    rows.back().push_back(s);
  }
  if (rows.size() < 2) return std::nullopt;
  for (const auto& r : rows) {
    std::size_t first_column = r.front().column;
    const bool shared =
        std::any_of(r.begin(), r.end(), [&](const Start& s) { return s.column != first_column; });
    if (!shared) return std::nullopt;
  }
  std::vector<std::size_t> out;
  for (auto& r : rows) {
    std::stable_sort(r.begin(), r.end(), [&](const Start& a, const Start& b) {
      if (a.column != b.column) return a.column < b.column;
      const Box &x = blocks[a.block].box, &y = blocks[b.block].box;
      return row == Direction::rtl ? x.right > y.right : x.left < y.left;
    });
    for (const Start& s : r) out.push_back(s.block);
  }
  return out;
}

// `side_by_side` is set when text of more than one line stands beside other text (a page's columns, a table's
// cells of several lines): read line by line across the page, it would interleave.
std::vector<Placed> reading_order(const std::vector<Block>& blocks, double line_gap, bool& side_by_side) {
  struct Work {
    std::vector<std::size_t> set;
    std::optional<Direction> row;
  };
  std::vector<Work> stack;  // a hostile page could nest cuts deeper than the call stack goes
  std::vector<std::size_t> all(blocks.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  stack.push_back({std::move(all), std::nullopt});
  // The blocks sorted for cutting, all cuts together; a page cut the usual ways stays far below it. A page made
  // to be cut one block at a time reads what is left top to bottom.
  std::size_t budget = 16 * blocks.size() + 1024;
  auto by = [&](bool across) {
    return [&blocks, across](std::size_t a, std::size_t b) {
      return across ? blocks[a].box.left < blocks[b].box.left : blocks[a].box.top < blocks[b].box.top;
    };
  };
  // Splits `set` along one axis where no block reaches over into the next.
  auto split = [&](std::vector<std::size_t> set, bool across) {
    std::sort(set.begin(), set.end(), by(across));
    std::vector<std::vector<std::size_t>> parts;
    double reach = 0;
    for (const std::size_t i : set) {
      const Box& box = blocks[i].box;
      // Lines a little taller than their spacing overlap the next ones.
      const double start = across ? box.left : box.top + 0.3 * blocks[i].line_height;
      if (parts.empty() || start >= reach) {
        parts.emplace_back();
        reach = across ? box.right : box.bottom;
      }
      reach = std::max(reach, across ? box.right : box.bottom);
      parts.back().push_back(i);
    }
    return parts;
  };
  // Whether two bands stand in columns parted at the same places.
  using Parts = std::vector<std::vector<std::size_t>>;
  auto same_gutters = [&](const Parts& a, const Parts& b) {
    if (a.size() < 2 || a.size() != b.size()) return false;
    auto extent = [&](const std::vector<std::size_t>& part) {
      std::pair<double, double> e{1e300, -1e300};
      for (const std::size_t k : part) {
        e.first = std::min(e.first, blocks[k].box.left);
        e.second = std::max(e.second, blocks[k].box.right);
      }
      return e;
    };
    for (std::size_t k = 1; k < a.size(); ++k) {
      const double from = std::max(extent(a[k - 1]).second, extent(b[k - 1]).second);
      const double to = std::min(extent(a[k]).first, extent(b[k]).first);
      if (from >= to) return false;
    }
    return true;
  };
  std::vector<Placed> out;
  std::optional<Direction> last_read;  // for a row whose cells are as many one way as the other
  // Stacked so that the work is taken in reading order: when a row's direction is chosen, what comes before it
  // has been read.
  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    if (w.set.size() > 1 && w.set.size() > budget) {
      std::sort(w.set.begin(), w.set.end(), by(false));
      for (auto it = w.set.rbegin(); it != w.set.rend(); ++it) stack.push_back({{*it}, w.row});
      continue;
    }
    if (w.set.size() == 1) {
      const std::size_t b = w.set.front();
      out.push_back({b, w.row});
      if (blocks[b].direction) last_read = blocks[b].direction;
      continue;
    }
    budget -= w.set.size();
    auto bands = split(w.set, false);
    // Where text stands side by side above a cut and below it with no more space between than between the
    // lines of a paragraph, the cut only passes where paragraphs of both columns happen to end on one line, or
    // between table rows without padding: the columns, or the rows by their cells' tops, are read from the whole.
    for (std::size_t i = 1; i < bands.size();) {
      double above = -1e300, below = 1e300, h = 0;
      for (const std::size_t b : bands[i - 1]) above = std::max(above, blocks[b].box.bottom);
      for (const std::size_t b : bands[i]) {
        below = std::min(below, blocks[b].box.top);
        h = std::max(h, blocks[b].line_height);
      }
      // Each look at two bands sorts them; it counts against the same work as the cuts.
      const std::size_t work = bands[i - 1].size() + bands[i].size();
      const bool affordable = work <= budget;
      if (affordable) budget -= work;
      if (affordable && below - above < line_gap + 0.25 * h &&
          same_gutters(split(bands[i - 1], true), split(bands[i], true))) {
        bands[i - 1].insert(bands[i - 1].end(), bands[i].begin(), bands[i].end());
        bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    if (bands.size() > 1) {
      for (auto it = bands.rbegin(); it != bands.rend(); ++it) stack.push_back({std::move(*it), w.row});
      continue;
    }
    std::optional<Direction> row = majority(blocks, w.set);
    if (!row) row = w.row;
    if (!row) row = last_read;
    auto columns = split(std::move(w.set), true);
    if (columns.size() == 1) {
      // Blocks that overlap every way: read top to bottom.
      for (auto it = bands.front().rbegin(); it != bands.front().rend(); ++it) stack.push_back({{*it}, row});
      continue;
    }
    // Text of several lines beside other text would interleave if read line by line across the page; a table of
    // one-line cells would not.
    for (const auto& column : columns)
      side_by_side = side_by_side || std::any_of(column.begin(), column.end(),
                                                 [&](std::size_t b) { return blocks[b].pieces.size() > 1; });
    if (row == Direction::rtl) std::reverse(columns.begin(), columns.end());
    if (auto cells = table_rows(blocks, columns, row)) {
      for (auto it = cells->rbegin(); it != cells->rend(); ++it) stack.push_back({{*it}, row});
      continue;
    }
    for (auto it = columns.rbegin(); it != columns.rend(); ++it) stack.push_back({std::move(*it), row});
  }
  return out;
}

// A line with marks in the canonical order of its marks, as a text typed in any order compares: the order in
// which the marks of one letter stand on the page says nothing of the order they were typed in.
UText canonical(const UText& line) {
  bool marked = false;
  for (int32_t i = 0; i < line.length() && !marked; i = line.moveIndex32(i, 1)) marked = is_mark(line.char32At(i));
  if (!marked) return line;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return line;
  UText out = nfc->normalize(line, status);
  return U_SUCCESS(status) ? out : line;
}

}  // namespace
}  // namespace pdf_reading

bool holds_right_to_left(std::string_view utf8) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  for (int32_t i = 0; i < text.length(); ++i)
    if (pdf_reading::is_embedding_mark(text.charAt(i))) return true;
  return pdf_reading::holds_right_to_left(text);
}

std::string logical_line(std::string_view line, Direction paragraph) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
  std::string out;
  pdf_reading::logical_text(text, paragraph).toUTF8String(out);
  return out;
}

namespace pdf_reading {
namespace {

std::string reading_text(std::vector<PageWord> page_words, const WrittenText& written, bool& side_by_side) {
  std::vector<Word> words;
  words.reserve(page_words.size());
  for (auto& w : page_words) {
    UText text = UText::fromUTF8(icu::StringPiece(w.text.data(), static_cast<int32_t>(w.text.size())));
    // A crafted file can place a word nowhere; it could not be sorted among the others.
    if (text.isEmpty() || !std::isfinite(w.left) || !std::isfinite(w.top) || !std::isfinite(w.right) ||
        !std::isfinite(w.bottom))
      continue;
    std::vector<std::pair<double, double>> at;
    if (w.units.size() == static_cast<std::size_t>(text.length()) &&
        std::all_of(w.units.begin(), w.units.end(),
                    [](const auto& u) { return std::isfinite(u.first) && std::isfinite(u.second); }))
      at = std::move(w.units);
    words.push_back({std::move(text), {w.left, w.top, w.right, w.bottom}, w.space_after, std::move(at)});
  }
  Layout layout = build(std::move(words), written);
  const std::vector<Placed> order = reading_order(layout.blocks, layout.line_gap, side_by_side);
  // A block without letters reads in the direction of its row, else of the text read just before it (or, at the
  // start, of the first text that has one).
  std::optional<Direction> previous;
  for (const Placed& p : order)
    if (!previous) previous = layout.blocks[p.block].direction;
  std::vector<Direction> directions;
  directions.reserve(order.size());
  for (const Placed& p : order) {
    auto d = layout.blocks[p.block].direction;
    if (!d) d = p.row;
    if (!d) d = previous;
    directions.push_back(d.value_or(Direction::ltr));
    previous = directions.back();
  }
  std::string out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Block& b = layout.blocks[order[i].block];
    for (const UText& line : b.reading[index_of(directions[i])]) {
      if (!out.empty()) out += '\n';
      canonical(line).toUTF8String(out);
    }
  }
  return out;
}


}  // namespace
}  // namespace pdf_reading

std::string reading_text(std::vector<PageWord> words, const WrittenText& written) {
  bool side_by_side = false;
  return pdf_reading::reading_text(std::move(words), written, side_by_side);
}

std::optional<std::string> side_by_side_text(std::vector<PageWord> words, const WrittenText& written) {
  bool side_by_side = false;
  std::string text = pdf_reading::reading_text(std::move(words), written, side_by_side);
  if (!side_by_side) return std::nullopt;
  return text;
}

}  // namespace nolvex::worker_program
