#!/usr/bin/env python3
"""Builds core/data/builtin_words.json from the open word-list sources.

Usage: build_word_list.py SOURCE_DIR [OUT_FILE]

Only sources that a commercial product may ship are read (NGSL 1.2, NAWL 1.2, CEFR-J 1.5, Octanove C1/C2,
the Wiktionary-derived Hebrew tables and the Hebrew wordnets); the non-commercial Kelly and MUSE files are
never opened. The Hebrew picks are machine-chosen candidates awaiting review by a Hebrew speaker.

The output keeps the list's rules: single lower-case a-z words of 2-17 letters, unique; 1-3 trimmed Hebrew
texts of at most 18 characters; a CEFR level on every entry; ranked entries first with ranks from 301,
strictly rising by 1 to 4; unranked entries after them in alphabetical order.
"""

import csv
import json
import re
import sys
from collections import defaultdict
from pathlib import Path

TARGET_SIZE = 3180
MIN_RANK, MAX_RANK = 301, 2809
MAX_RANK_STEP = 4
LEVELS = ["A1", "A2", "B1", "B2", "C1", "C2"]
WORD_RE = re.compile(r"^[a-z]{2,17}$")
# Hebrew letters, maqaf, geresh, gershayim and plain separators; no niqqud (pointed forms lose letters).
HEBREW_RE = re.compile(r"^[\u05D0-\u05EA\u05BE\u05F3\u05F4' \-]+$")
MAX_TRANSLATION_CHARS = 18
ENOUGH_SUPPORT = 2.0


def read_tsv(path):
    with open(path, encoding="utf-8", newline="") as f:
        yield from csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        yield from csv.DictReader(f)


def clean_hebrew(text):
    text = " ".join(text.split())
    if not text or len(text) > MAX_TRANSLATION_CHARS or not HEBREW_RE.match(text):
        return None
    if not re.search(r"[\u05D0-\u05EA]", text) or text[0] in "-\u05BE" or text[-1] in "-\u05BE":
        return None
    return text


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
    levels = defaultdict(set)
    for row in read_csv(src / "cefrj-vocabulary-profile-1.5.csv"):
        for variant in row["headword"].split("/"):
            variant = variant.strip()
            if WORD_RE.match(variant) and row["CEFR"] in LEVELS:
                levels[variant].add(row["CEFR"])
    octanove = defaultdict(set)
    for row in read_csv(src / "octanove-vocabulary-profile-c1c2-1.0.csv"):
        w = row["headword"].strip()
        if WORD_RE.match(w) and row["CEFR"] in LEVELS:
            octanove[w].add(row["CEFR"])
    out = {}
    for w in set(levels) | set(octanove):
        found = levels.get(w) or octanove.get(w)
        out[w] = min(found, key=LEVELS.index)
    return out


def load_candidates(src):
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
    load_supplement(Path(__file__).with_name("word_supplement.tsv"), add)
    return cands


def load_supplement(path, add):
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        word, translations = line.split("\t")
        for h in translations.split("|"):
            add(word, h, 10.0)


def pick_translations(word, cands, support=ENOUGH_SUPPORT):
    scored = [(h, s, o) for h, (s, o) in cands.get(word, {}).items() if s >= support]
    scored.sort(key=lambda t: (-t[1], t[2]))
    return [h for h, _, _ in scored[:3]]


def main():
    src = Path(sys.argv[1])
    out_path = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(__file__).with_name("builtin_words.json")

    levels = load_levels(src)
    cands = load_candidates(src)

    ngsl = {}
    for row in read_csv(src / "ngsl-1.2-stats.csv"):
        ngsl[row["Lemma"]] = int(row["SFI Rank"])
    too_common = {w for w, r in ngsl.items() if r < MIN_RANK}

    # Ranked part: every NGSL word from rank 301 with a level and well-supported translations; where that
    # leaves a step above 4, the gap is bridged by its latest word with weaker support. The part ends at
    # the first gap nothing bridges.
    def entry(word, translations, rank):
        return {"english": word, "translations": translations, "cefr": levels[word], "rank": rank}

    strong, weak = {}, {}
    for word, rank in ngsl.items():
        if not (MIN_RANK <= rank <= MAX_RANK) or not WORD_RE.match(word) or word not in levels:
            continue
        if t := pick_translations(word, cands):
            strong[rank] = entry(word, t, rank)
        elif t := pick_translations(word, cands, support=0.5):
            weak[rank] = entry(word, t, rank)

    ranked = []
    last_rank = MIN_RANK - 1
    for rank in sorted(strong):
        while rank - last_rank > MAX_RANK_STEP:
            bridge = [r for r in weak if last_rank < r <= last_rank + MAX_RANK_STEP]
            if not bridge:
                break
            last_rank = max(bridge)
            ranked.append(weak.pop(last_rank))
        if rank - last_rank > MAX_RANK_STEP:
            break
        ranked.append(strong[rank])
        last_rank = rank
    left_over = [e for r, e in strong.items() if r > last_rank]

    taken = {e["english"] for e in ranked}
    pool = {}
    for e in left_over:
        pool[e["english"]] = dict(e, rank=None)
    nawl = {row["Word"]: int(row["Rank"]) for row in read_csv(src / "nawl-1.2-stats.csv")}
    for word in sorted(set(levels) | set(nawl)):
        if word in taken or word in pool or word in too_common or word in ngsl or not WORD_RE.match(word):
            continue
        translations = pick_translations(word, cands)
        if word not in levels or not translations:
            continue
        pool[word] = {"english": word, "translations": translations, "cefr": levels[word], "rank": None}

    # Prefer academic words, then the more common levels, to fill the list up to its size.
    room = max(0, TARGET_SIZE - len(ranked))
    priority = sorted(pool.values(), key=lambda e: (e["english"] not in nawl, nawl.get(e["english"], 0),
                                                     LEVELS.index(e["cefr"]), e["english"]))
    unranked = sorted(priority[:room], key=lambda e: e["english"])

    words = ranked + unranked
    text = json.dumps(words, ensure_ascii=False, indent=2) + "\n"
    out_path.write_text(text, encoding="utf-8")
    print(f"{out_path}: {len(words)} entries ({len(ranked)} ranked, {len(unranked)} unranked), "
          f"{len(text.encode('utf-8'))} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
