#!/usr/bin/env python3
"""Builds core/data/builtin_words.json from the open word-list sources and the reviewed corrections.

Usage: build_word_list.py SOURCE_DIR [OUT_FILE] [--review REVIEW_FILE]

Only sources that a commercial product may ship are read (NGSL 1.2, NAWL 1.2, CEFR-J 1.5, Octanove C1/C2,
the Wiktionary-derived Hebrew tables and the Hebrew wordnets); the non-commercial Kelly and MUSE files are
never opened. The words and the machine's Hebrew picks come from the sources and word_supplement.tsv; the
corrections of word_review.tsv (or REVIEW_FILE) are applied last and never change which words are chosen.

The output keeps the list's rules: 2,271 ranked entries (ranks from 301 to 2,809, strictly rising by 1 to 4)
followed by 909 unranked entries in alphabetical order; single lower-case a-z words of 2-17 letters, unique;
1-3 distinct Hebrew texts of at most 18 characters in the plain form a typed answer is compared with;
a CEFR level on every entry, and at least 300 entries at each of A2, B1, B2 and C1.
"""

import argparse
import csv
import json
import re
import sys
from collections import Counter, defaultdict
from pathlib import Path

RANKED_SIZE = 2271
UNRANKED_SIZE = 909
MIN_RANK, MAX_RANK = 301, 2809
MAX_RANK_STEP = 4
LEVELS = ["A1", "A2", "B1", "B2", "C1", "C2"]
# Levels a learner filters by that must hold enough words to study.
FULL_LEVELS = ["A2", "B1", "B2", "C1"]
MIN_LEVEL_SIZE = 300
WORD_RE = re.compile(r"^[a-z]{2,17}$")
MAX_TRANSLATIONS = 3
MAX_TRANSLATION_CHARS = 18
ENOUGH_SUPPORT = 2.0
# Unranked candidates a study list for learners of any age leaves out.
LEFT_OUT = {"pee", "rape", "sexy", "gypsy"}
REVIEW_REASONS = ["ok", "meaning", "sense", "form", "spelling", "level"]

HEBREW_LETTER = "\u05D0-\u05EA"
MAQAF, GERESH, GERSHAYIM = "\u05BE", "\u05F3", "\u05F4"
# What a source text may hold before it is brought to the plain form; pointed texts are not read at all,
# since removing the points leaves a defective spelling.
SOURCE_TEXT_RE = re.compile(rf"^[{HEBREW_LETTER}{MAQAF}{GERESH}{GERSHAYIM}' \-]+$")
# The plain form: letters, single spaces between words, geresh and gershayim. The answer check drops a
# maqaf without leaving a space and trims hyphens, brackets and slashes only at the ends, so none is used.
PLAIN_TEXT_RE = re.compile(rf"^[{HEBREW_LETTER}{GERESH}{GERSHAYIM}]+( [{HEBREW_LETTER}{GERESH}{GERSHAYIM}]+)*$")
# A root written letter by letter ("א־מ־ן", "א.מ.ן") is dictionary apparatus, not a word.
ROOT_NOTATION_RE = re.compile(rf"^[{HEBREW_LETTER}]['{GERESH}]?([{MAQAF}\-. ][{HEBREW_LETTER}]['{GERESH}]?)+$")


def read_tsv(path):
    with open(path, encoding="utf-8", newline="") as f:
        yield from csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        yield from csv.DictReader(f)


def form_problem(text):
    """Why a translation breaks the list's form rules, or None."""
    if not PLAIN_TEXT_RE.match(text):
        return "only Hebrew letters, geresh, gershayim and single inner spaces"
    if len(text) > MAX_TRANSLATION_CHARS:
        return f"longer than {MAX_TRANSLATION_CHARS} characters"
    if any(len(re.sub(f"[{GERESH}{GERSHAYIM}]", "", w)) == 1 for w in text.split(" ")):
        return "a word of one letter (a root notation or a detached prefix)"
    return None


def clean_hebrew(text):
    """A source text in the plain form, or None when it cannot be one."""
    text = " ".join(text.split())
    if not text or not SOURCE_TEXT_RE.match(text) or ROOT_NOTATION_RE.match(text):
        return None
    text = " ".join(re.sub(rf"[{MAQAF}\-]", " ", text).split())
    text = re.sub(rf"(?<=[{HEBREW_LETTER}])'", GERESH, text)
    return None if form_problem(text) else text


def gloss_names_word(gloss, word):
    """True when the gloss's first item, without qualifiers and articles, is the word itself."""
    g = gloss.strip()
    if g.startswith("("):
        return False
    first = re.split(r"[,;.]", g, maxsplit=1)[0].strip().lower()
    first = re.sub(r"^(to|a|an|the)\s+", "", first)
    first = re.sub(r"\s*\(.*?\)\s*", " ", first).strip()
    return first == word


def load_levels(src):
    """word -> its easiest level, and word -> the other spellings its level list gives for it."""
    levels = defaultdict(set)
    spellings = defaultdict(set)
    for row in read_csv(src / "cefrj-vocabulary-profile-1.5.csv"):
        variants = [v.strip() for v in row["headword"].split("/") if WORD_RE.match(v.strip())]
        for i, variant in enumerate(variants):
            if row["CEFR"] in LEVELS:
                levels[variant].add(row["CEFR"])
            spellings[variant].update(variants[:i])
    octanove = defaultdict(set)
    for row in read_csv(src / "octanove-vocabulary-profile-c1c2-1.0.csv"):
        w = row["headword"].strip()
        if WORD_RE.match(w) and row["CEFR"] in LEVELS:
            octanove[w].add(row["CEFR"])
    out = {}
    for w in set(levels) | set(octanove):
        found = levels.get(w) or octanove.get(w)
        out[w] = min(found, key=LEVELS.index)
    return out, spellings


def load_candidates(src, supplement):
    """word -> {hebrew: [support, first_seen_order]}"""
    cands = defaultdict(dict)
    order = [0]

    def add(word, hebrew, weight):
        h = clean_hebrew(hebrew)
        if h is None:
            return
        entry = cands[word].get(h)
        if entry is None:
            order[0] += 1
            cands[word][h] = [weight, order[0]]
        else:
            entry[0] += weight

    # English Wiktionary translation tables: sense-aware, modern spelling when given unpointed.
    for row in read_tsv(src / "en-he-enwiktionary-20150102.tsv"):
        if row["hebrew"] == row["hebrew_plain"]:
            add(row["english"], row["hebrew_plain"], 3.0)
        else:
            add(row["english"], row["hebrew_plain"], 1.0)
    # Hebrew Wiktionary headwords glossed with the English word.
    for row in read_tsv(src / "en-he-reverse-index-from-he-en-wiktionary.tsv"):
        sense = int(row["sense_no"] or 99)
        weight = {1: 2.0, 2: 1.0}.get(sense, 0.5)
        if not gloss_names_word(row["gloss"], row["english"]):
            weight /= 2
        add(row["english"], row["hebrew"], weight)
    # Wordnets joined through WordNet synsets; the unpointed sources only.
    for row in read_tsv(src / "en-he-wordnet-candidates.tsv"):
        if row["source"] == "hebwn" or row["imperfect_match"] == "1":
            continue
        rank = int(row["sense_rank"] or 99)
        if rank <= 3:
            add(row["english"], row["hebrew_plain"], 1.0 if rank == 1 else 0.5)
    for word, texts in supplement.items():
        for h in texts:
            add(word, h, 10.0)
    return cands


def read_lines(path):
    """(line number, tab-separated fields) of the data lines of a hand-written file."""
    for no, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.strip() and not line.startswith("#"):
            yield no, line.split("\t")


def load_supplement(path):
    out = {}
    for no, fields in read_lines(path):
        if len(fields) != 2:
            sys.exit(f"{path}:{no}: expected english<TAB>translations")
        word, texts = fields[0], fields[1].split("|")
        for t in texts:
            if problem := form_problem(t):
                sys.exit(f"{path}:{no}: {word}: \"{t}\": {problem}")
        out[word] = texts
    return out


def load_review(path):
    """word -> (translations, level or None, reason), in the format of word_review.tsv."""
    out = {}
    if not path.exists():
        return out
    for no, fields in read_lines(path):
        where = f"{path}:{no}"
        if len(fields) != 4:
            sys.exit(f"{where}: expected english<TAB>translations<TAB>cefr<TAB>reason")
        word, texts, level, reason = fields
        texts = texts.split("|")
        if word in out:
            sys.exit(f"{where}: {word} reviewed twice")
        if reason not in REVIEW_REASONS:
            sys.exit(f"{where}: {word}: reason \"{reason}\" is none of {', '.join(REVIEW_REASONS)}")
        if level and level not in LEVELS:
            sys.exit(f"{where}: {word}: level \"{level}\" is none of {', '.join(LEVELS)}")
        problem = translations_problem(texts)
        if problem:
            sys.exit(f"{where}: {word}: {problem}")
        out[word] = (texts, level or None, reason, where)
    return out


def translations_problem(texts):
    if not 1 <= len(texts) <= MAX_TRANSLATIONS:
        return f"{len(texts)} translations, not 1 to {MAX_TRANSLATIONS}"
    if len(set(texts)) != len(texts):
        return "a translation given twice"
    for t in texts:
        if problem := form_problem(t):
            return f"\"{t}\": {problem}"
    return None


def pick_translations(word, cands):
    """Up to three well-supported texts; failing those, the two best the sources offer."""
    scored = sorted(((s, o, h) for h, (s, o) in cands.get(word, {}).items()), key=lambda t: (-t[0], t[1]))
    strong = [h for s, _, h in scored if s >= ENOUGH_SUPPORT]
    return strong[:MAX_TRANSLATIONS] if strong else [h for _, _, h in scored[:2]]


def choose_ranked(ngsl, levels, cands):
    """The ranked words: every general-service word from rank 301 with a level and a translation; if that
    is more than the list holds, the hardest and rarest go first, never leaving a rank step above 4."""
    eligible = {r: w for w, r in ngsl.items()
                if MIN_RANK <= r <= MAX_RANK and WORD_RE.match(w) and w in levels and cands.get(w)}
    missing = sorted((LEVELS.index(levels[w]), r, w) for w, r in ngsl.items()
                     if MIN_RANK <= r <= MAX_RANK and w in levels and r not in eligible)
    if len(eligible) < RANKED_SIZE:
        sys.exit(f"only {len(eligible)} ranked words have a translation, {RANKED_SIZE} needed; "
                 f"add to word_supplement.tsv, e.g. {' '.join(w for _, _, w in missing[:40])}")
    kept = sorted(eligible)
    for a, b in zip(kept, kept[1:]):
        if b - a > MAX_RANK_STEP:
            sys.exit(f"no translated word between ranks {a} and {b}: "
                     f"add one of {' '.join(w for _, r, w in missing if a < r < b)} to word_supplement.tsv")
    for rank in sorted(eligible, key=lambda r: (-LEVELS.index(levels[eligible[r]]), -r)):
        if len(kept) == RANKED_SIZE:
            break
        i = kept.index(rank)
        if 0 < i < len(kept) - 1 and kept[i + 1] - kept[i - 1] <= MAX_RANK_STEP:
            kept.pop(i)
    if len(kept) != RANKED_SIZE:
        sys.exit(f"cannot bring the ranked part down to {RANKED_SIZE} words without a rank step above 4")
    return [(eligible[r], r) for r in kept]


def choose_unranked(ngsl, nawl, levels, earlier_spellings, cands):
    """Advanced academic vocabulary outside the general-service list: every C1 word with a translation,
    then the academic list's words from B1 up, then the surest-translated B2 words. A word comes in one
    spelling only, the first its level list gives."""
    pool = [w for w in set(levels) | set(nawl)
            if w not in ngsl and WORD_RE.match(w) and w in levels and cands.get(w)
            and not earlier_spellings.get(w) and w not in LEFT_OUT]

    def support(w):
        return max(s for s, _ in cands[w].values())

    def priority(w):
        level = levels[w]
        if level == "C1":
            return (0, nawl.get(w, 10**6), w)
        if w in nawl and level in ("B1", "B2", "C2"):
            return (1, nawl[w], w)
        if level == "B2":
            return (2, -support(w), w)
        return (3, w not in nawl, -support(w), w)

    chosen = sorted(pool, key=priority)[:UNRANKED_SIZE]
    if len(chosen) < UNRANKED_SIZE:
        sys.exit(f"only {len(chosen)} unranked words have a level and a translation, {UNRANKED_SIZE} needed")
    return sorted(chosen)


def main():
    here = Path(__file__).parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source_dir", type=Path)
    parser.add_argument("out_file", type=Path, nargs="?", default=here / "builtin_words.json")
    parser.add_argument("--review", type=Path, default=here / "word_review.tsv")
    args = parser.parse_args()
    src = args.source_dir

    levels, earlier_spellings = load_levels(src)
    cands = load_candidates(src, load_supplement(here / "word_supplement.tsv"))
    review = load_review(args.review)

    # Two lemmas of the frequency list are spreadsheet artefacts in capitals (TRUE, FALSE).
    ngsl = {row["Lemma"].lower(): int(row["SFI Rank"]) for row in read_csv(src / "ngsl-1.2-stats.csv")}
    nawl = {row["Word"]: int(row["Rank"]) for row in read_csv(src / "nawl-1.2-stats.csv")}

    ranked = choose_ranked(ngsl, levels, cands)
    unranked = choose_unranked(ngsl, nawl, levels, earlier_spellings, cands)
    words = [{"english": w, "translations": pick_translations(w, cands), "cefr": levels[w], "rank": r}
             for w, r in ranked]
    words += [{"english": w, "translations": pick_translations(w, cands), "cefr": levels[w], "rank": None}
              for w in unranked]

    # The review is applied last: it corrects texts and levels, never the choice of words.
    by_word = {e["english"]: e for e in words}
    for word, (texts, level, reason, where) in review.items():
        e = by_word.get(word)
        if e is None:
            sys.exit(f"{where}: {word} is not in the list")
        same_texts = texts == e["translations"]
        same_level = level in (None, e["cefr"])
        if reason == "ok" and not (same_texts and same_level):
            sys.exit(f"{where}: {word} marked ok but the list has {'|'.join(e['translations'])} "
                     f"at {e['cefr']}; the review is stale or the reason wrong")
        if reason == "level" and not same_texts:
            sys.exit(f"{where}: {word} changes its translations, so its reason is not \"level\"")
        if reason != "ok" and same_texts and same_level:
            sys.exit(f"{where}: {word} changes nothing, so its reason is \"ok\"")
        e["translations"] = texts
        if level:
            e["cefr"] = level

    check(words)
    text = json.dumps(words, ensure_ascii=False, indent=2) + "\n"
    args.out_file.write_text(text, encoding="utf-8")
    counts = Counter(e["cefr"] for e in words)
    unreviewed = len(words) - len(review)
    print(f"{args.out_file}: {len(words)} entries ({len(ranked)} ranked, {len(unranked)} unranked), "
          f"{len(text.encode('utf-8'))} bytes; levels " + ", ".join(f"{l} {counts[l]}" for l in LEVELS) +
          (f"; {unreviewed} entries not yet reviewed" if unreviewed else "; every entry reviewed"),
          file=sys.stderr)


def check(words):
    """The list's rules, checked on the final list so that no review line can break them."""
    problems = []
    ranks = [e["rank"] for e in words if e["rank"] is not None]
    if len(ranks) != RANKED_SIZE or len(words) != RANKED_SIZE + UNRANKED_SIZE:
        problems.append(f"{len(ranks)} ranked and {len(words) - len(ranks)} unranked entries")
    if any(e["rank"] is not None for e in words[len(ranks):]):
        problems.append("a ranked entry after an unranked one")
    if ranks and (ranks[0] != MIN_RANK or ranks[-1] > MAX_RANK):
        problems.append(f"ranks run from {ranks[0]} to {ranks[-1]}")
    if any(not 1 <= b - a <= MAX_RANK_STEP for a, b in zip(ranks, ranks[1:])):
        problems.append("a rank step outside 1 to 4")
    unranked = [e["english"] for e in words[len(ranks):]]
    if unranked != sorted(set(unranked)):
        problems.append("unranked entries out of alphabetical order")
    if len({e["english"] for e in words}) != len(words):
        problems.append("a word listed twice")
    for e in words:
        if not WORD_RE.match(e["english"]):
            problems.append(f"{e['english']}: not a single lower-case word of 2 to 17 letters")
        if e["cefr"] not in LEVELS:
            problems.append(f"{e['english']}: no level")
        if problem := translations_problem(e["translations"]):
            problems.append(f"{e['english']}: {problem}")
    counts = Counter(e["cefr"] for e in words)
    for level in FULL_LEVELS:
        if counts[level] < MIN_LEVEL_SIZE:
            problems.append(f"only {counts[level]} words at {level}, at least {MIN_LEVEL_SIZE} needed")
    if problems:
        sys.exit("the list breaks its rules:\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    main()
