#!/usr/bin/env python3
"""Prints the benchmark figures (Google Benchmark JSON files) as one table beside the targets."""

import json
import os
import sys


def load(paths):
    found = {}
    for path in paths:
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            for b in json.load(f).get("benchmarks", []):
                # "BM_EntriesOfDay/1000000/iterations:20000" -> "BM_EntriesOfDay/1000000"
                name = "/".join(p for p in b["name"].split("/") if ":" not in p and p != "manual_time")
                found[name] = b
    return found


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "us":
        return f"{value:.0f} µs" if value >= 100 else f"{value:.1f} µs"
    if unit == "ms":
        if value >= 1000:
            return f"{value / 1000:.2f} s"
        if value >= 100:
            return f"{value:.0f} ms"
        return f"{value:.1f} ms" if value >= 10 else f"{value:.2f} ms"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "x":
        return f"{value:.3f}×"
    if unit == "%":
        return f"{value:+.2f} %"
    return f"{value:.3g}"


def main():
    results = load(sys.argv[1:])
    rows = []

    def get(name, key):
        b = results.get(name)
        if b is None or b.get("error_occurred"):
            return None
        return b.get(key)

    def error(name):
        b = results.get(name)
        if b is None:
            return "not run"
        return b.get("error_message") if b.get("error_occurred") else None

    def row(what, name, unit, floor=None, ratio=None, target="", verdict=None, p50="p50_", prefix=""):
        err = error(name)
        med = get(name, prefix + p50 + unit)
        p99 = get(name, prefix + "p99_" + unit)
        cpu50 = get(name, prefix + "cpu_p50_" + unit)
        cpu99 = get(name, prefix + "cpu_p99_" + unit)
        cpu = f"{fmt(cpu50, unit)} / {fmt(cpu99, unit)}" if cpu50 is not None else "-"
        result = "ERROR: " + err if err else ("-" if verdict is None else ("pass" if verdict(med, p99, ratio) else "FAIL"))
        rows.append([what, fmt(med, unit), fmt(p99, unit), cpu, floor or "-",
                     fmt(ratio, "x") if ratio is not None else "-", target, result])

    n = "BM_OpenJournalStore/1000000"
    floor = get(n, "floor_p50_ms")
    med = get(n, "p50_ms")
    row("open_journal_store, 1 000 000 entries", n, "ms", fmt(floor, "ms") + " keyed connection" if floor else None,
        med / floor if med and floor else None, "(≈27 ms is the key derivation)")

    n = "BM_WorkerConnection/1000000"
    e50 = get(n, "earlier_p50_ms")
    e99 = get(n, "earlier_p99_ms")
    row("a worker's connection (the first search's), 1 000 000 entries, keyed raw", n, "ms",
        f"{fmt(e50, 'ms')} / {fmt(e99, 'ms')} keyed as a passphrase (earlier builds)" if e50 else None,
        get(n, "ratio_p50"), "(the key derivation gone)")

    for size, label in ((10000, "10 000"), (100000, "100 000"), (1000000, "1 000 000")):
        n = f"BM_EntriesOfDay/{size}"
        if size == 1000000:
            f50 = get(n, "floor_p50_us")
            f99 = get(n, "floor_p99_us")
            med = get(n, "p50_us")
            row(f"entries_of_day, {label} entries", n, "us",
                f"{fmt(f50, 'us')} / {fmt(f99, 'us')} bare query" if f50 else None,
                med / f50 if med and f50 else None, "p99 < 250 µs",
                lambda m, p, r: p is not None and p < 250)
        else:
            row(f"entries_of_day, {label} entries", n, "us")

    n = "BM_EntriesOfDateThreeFormats/1000000"
    o50 = get(n, "one_text_p50_us")
    o99 = get(n, "one_text_p99_us")
    row("entries_of_date, three date formats, 1 000 000 entries", n, "us",
        f"{fmt(o50, 'us')} / {fmt(o99, 'us')} one-text query" if o50 else None, get(n, "ratio_p99"),
        "p99 ≤ 1.1× one-text p99", lambda m, p, r: r is not None and r <= 1.1)
    row("learning the date formats of 1 000 000 entries (an earlier build's file, once)", n, "ms", prefix="learn_")
    n = "BM_OpenWithDatesToLearn/1000000"
    r50 = get(n, "recorded_p50_ms")
    r99 = get(n, "recorded_p99_ms")
    row("learning the date formats of 1 000 000 entries as the window sees it: the Diary's opening and first day query", n, "ms",
        f"{fmt(r50, 'ms')} / {fmt(r99, 'ms')} formats recorded" if r50 else None, get(n, "ratio_p50"),
        "no later than with the formats recorded (the learning after the first frame)")
    row("  the learning itself, on its worker after the first frame", n, "ms", prefix="learn_")

    for size in (10, 100, 1000):
        n = f"BM_RenderDay/{size}"
        if size == 1000:
            row("render_day, a day of 1 000 entries", n, "ms", target="median < 30 ms",
                verdict=lambda m, p, r: m is not None and m < 30)
        else:
            row(f"render_day, a day of {size} entries", n, "ms")
    row("date click, random day of 1 000 000 entries", "BM_ClickDay/1000000", "ms")
    for size, label in ((100000, "100 000"), (1000000, "1 000 000")):
        n = f"BM_SnapshotStall/{size}"
        f50 = get(n, "floor_p50_ms")
        f99 = get(n, "floor_p99_ms")
        row(f"longest main-thread stall while a snapshot of {label} entries is written", n, "ms",
            f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} same loop, no snapshot" if f50 else None,
            target="≤ 8 ms" if size == 1000000 else "≤ 16 ms",
            verdict=lambda m, p, r, limit=(8 if size == 1000000 else 16): p is not None and p <= limit)
    row("click \"打开\" to the selection window painted", "BM_ShowSelect", "ms", target="median ≤ 16 ms (a frame)",
        verdict=lambda m, p, r: m is not None and m <= 16)
    row("click \"新建\" to the new-journal window painted", "BM_ShowNew", "ms", target="median ≤ 16 ms (a frame)",
        verdict=lambda m, p, r: m is not None and m <= 16)

    n = "BM_AddEntryDurable"
    f50 = get(n, "floor_p50_ms")
    f99 = get(n, "floor_p99_ms")
    row("add_entry, durable (100 000 entries)", n, "ms",
        f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} fsync" if f50 else None, get(n, "ratio_p50"),
        "median ≤ 3× fsync", lambda m, p, r: r is not None and r <= 3)

    n = "BM_AddEntryWithIdentity"
    f50 = get(n, "without_p50_ms")
    f99 = get(n, "without_p99_ms")
    row("add_entry with its identity (trigger, version), 100 000 entries", n, "ms",
        f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} the same add without the identity tables" if f50 else None,
        get(n, "ratio_p50"), "median ≤ 1.2× without", lambda m, p, r: r is not None and r <= 1.2)
    for size, label in ((100000, "100 000"), (1000000, "1 000 000")):
        n = f"BM_AssignIdentities/{size}"
        f50 = get(n, "floor_p50_ms")
        f99 = get(n, "floor_p99_ms")
        row(f"identities for an earlier build's {label} entries (the upkeep's worker, batch by batch)", n, "ms",
            f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} bare INSERT … SELECT" if f50 else None, get(n, "ratio_p50"),
            "≤ 2× bare" if size == 1000000 else "", (lambda m, p, r: r is not None and r <= 2) if size == 1000000 else None)

    row("delete_journal, 100 000 entries (the step the window waits for)", "BM_DeleteJournal", "ms",
        target="median < 2 s", verdict=lambda m, p, r: m is not None and m < 2000)
    row("removing those entries afterwards (the diary's worker)", "BM_DeleteJournal", "ms",
        target="(off the user-interface thread)", prefix="removal_")

    n = "BM_FileAfterBigDelete"
    err = error(n)
    mib = lambda key: fmt(get(n, key), "MiB")
    after_wal = get(n, "after_wal_MiB")
    free_pages = get(n, "free_pages")
    rows.append(["the file after deleting a journal of 500 000 entries: store / -wal right after the removal "
                 f"({fmt(get(n, 'removal_ms'), 'ms')}), then after the worker gave pages back "
                 f"({fmt(get(n, 'given_back_ms'), 'ms')})",
                 f"{mib('removed_MiB')} / {mib('removed_wal_MiB')}", f"{mib('after_MiB')} / {mib('after_wal_MiB')}",
                 "-", f"{mib('before_MiB')} before", "-",
                 "free pages given back in the background; -wal trimmed",
                 "ERROR: " + err if err else ("pass" if free_pages == 0 and after_wal is not None and after_wal < 1
                                              else "FAIL")])

    n = "BM_DeleteAddCycles"
    err = error(n)
    first = get(n, "after_first_MiB")
    last = get(n, "after_last_MiB")
    growth = get(n, "growth_pct")
    cycles = get(n, "cycles")
    rows.append([f"file size over {int(cycles or 0)} delete/add cycles of 100 000", fmt(first, "MiB") + " after 1st",
                 fmt(last, "MiB") + " after last", "-", fmt(get(n, "start_MiB"), "MiB") + " at start", "-",
                 "no growth (≤ +1 %)",
                 "ERROR: " + err if err else (f"pass ({fmt(growth, '%')})" if growth is not None and growth <= 1
                                              else f"FAIL ({fmt(growth, '%')})")])

    for size, label, limit in ((100000, "100 000", 30), (1000000, "1 000 000", 100)):
        row(f"search, first 100 for a two-character word, {label} entries", f"BM_SearchTwoCharacters/{size}", "ms",
            target=f"p99 ≤ {limit} ms", verdict=lambda m, p, r, limit=limit: p is not None and p <= limit)
        row(f"search, one character, {label} entries", f"BM_SearchOneCharacter/{size}", "ms")
        row(f"search, a word found nowhere, {label} entries", f"BM_SearchAbsent/{size}", "ms")
    row("search without the index (reading the journal), 100 000 entries", "BM_SearchUnindexed/100000", "ms",
        target="(for comparison)")
    n = "BM_AddEntryIndexed"
    f50 = get(n, "floor_p50_ms")
    f99 = get(n, "floor_p99_ms")
    r99 = get(n, "ratio_p99")
    row("add_entry as the program runs it (the Diary; indexed on its worker after the commit), 100 000 entries",
        n, "ms", f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} fsync" if f50 else None, get(n, "ratio_p50"),
        "≤ 2× fsync median, p99 ≤ 3× fsync p99" + (f" (p99 {fmt(r99, 'x')})" if r99 is not None else ""),
        lambda m, p, r: r is not None and r <= 2 and r99 is not None and r99 <= 3)
    for size, label in ((100000, "100 000"), (1000000, "1 000 000")):
        n = f"BM_CorrectEntryIndexed/{size}"
        a50 = get(n, "add_p50_ms")
        a99 = get(n, "add_p99_ms")
        add_floor = f"{fmt(a50, 'ms')} / {fmt(a99, 'ms')} durable add_entry" if a50 else None
        row(f"update_entry, one entry, with the search index, {label} entries", n, "ms", add_floor,
            get(n, "ratio_change_p50"), "median ≤ 1.5× add_entry", lambda m, p, r: r is not None and r <= 1.5)
        row(f"delete_entry, one entry, with the search index, {label} entries", n, "ms", add_floor,
            get(n, "ratio_delete_p50"), "median ≤ 1.5× add_entry", lambda m, p, r: r is not None and r <= 1.5,
            prefix="delete_")
    for arg, label in ((0, "while the workers index a 10 000-entry diary just opened (first 0.2 s after opening)"),
                       (1, "while a deleted 333 334-entry journal is removed")):
        n = f"BM_EntryWaitBehindWorkers/{arg}"
        f50 = get(n, "floor_p50_ms")
        row(f"an entry's wait {label}, one every 50 ms", n, "ms",
            f"{fmt(f50, 'ms')} / {fmt(get(n, 'floor_p99_ms'), 'ms')} the same on a quiet diary" if f50 else None,
            get(n, "ratio_p99"), "p99 ≤ 50 ms", lambda m, p, r: p is not None and p <= 50)
    for arg, label in ((1, "a diary that gives pages back (every new one)"),
                       (0, "an earlier build's diary (first big delete, switched over after)")):
        n = f"BM_DeleteJournalIndexed/{arg}"
        f50 = get(n, "floor_p50_ms")
        f99 = get(n, "floor_p99_ms")
        row(f"deleting a 100 000-entry journal with the search index, {label}: longest wait of the window "
            f"until the delete is done (the quick step {fmt(get(n, 'quick_p50_ms'), 'ms')}, an entry filed every "
            f"50 ms meanwhile)", n, "ms",
            f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} 20 of the same entries, nothing behind" if f50 else None,
            target="≤ 100 ms", verdict=lambda m, p, r: p is not None and p <= 100, prefix="removal_wait_")
        q = get(n, "quiet_p50_ms")
        row("  then the longest wait over the rest of the two minutes (pages given back between entries, "
            "then entries only)", n, "ms",
            f"{fmt(q, 'ms')} the longest of two minutes of the same entries, nothing behind" if q else None,
            target="≤ 100 ms", verdict=lambda m, p, r: p is not None and p <= 100, prefix="giving_back_wait_")
        b50 = get(n, "bare_p50_ms")
        b99 = get(n, "bare_p99_ms")
        d50 = get(n, "done_p50_ms")
        row("  the whole delete done (entries removed, index cleared, on the diary's worker)", n, "ms",
            f"{fmt(b50, 'ms')} / {fmt(b99, 'ms')} the same removal bare, one transaction" if b50 else None,
            d50 / b50 if d50 and b50 else None,
            target="≤ 1.5 s", verdict=lambda m, p, r: p is not None and p <= 1500, prefix="done_")
        if get(n, "given_back_p50_ms") is None and not error(n):
            rows.append(["  then the free pages given back and the -wal emptied", "not within 2 min", "-", "-", "-", "-",
                         "(off the user-interface thread; steps aside while an entry is filed every 50 ms)", "-"])
        else:
            row("  then the free pages given back and the -wal emptied", n, "ms",
                target="(off the user-interface thread)", prefix="given_back_")
    row("search window, main thread busy per keystroke, 1 000 000 entries", "BM_SearchTypingStall", "ms",
        target="≤ 16 ms", verdict=lambda m, p, r: p is not None and p <= 16)
    for size, label in ((100000, "100 000"), (1000000, "1 000 000")):
        n = f"BM_SearchIndexSize/{size}"
        err = error(n)
        before = get(n, "before_MiB")
        after = get(n, "after_MiB")
        build = get(n, "build_s")
        rows.append([f"file size with the search index, {label} entries"
                     + (f" (index built in {fmt(build * 1000, 'ms')})" if build else ""),
                     fmt(after, "MiB"), "-", "-", fmt(before, "MiB") + " without the index" if before else "-",
                     fmt(after / before, "x") if after and before else "-", "(reported)",
                     "ERROR: " + err if err else "-"])

    row("password_digest", "BM_PasswordDigest", "ms")
    row("password_matches (verify)", "BM_PasswordVerify", "ms", target="50–500 ms",
        verdict=lambda m, p, r: m is not None and 50 <= m <= 500)

    for size, label in ((100000, "100 000"), (1000000, "1 000 000")):
        n = f"BM_Snapshot/{size}"
        row(f"snapshot without the search index (copy, sync, full check), {label} entries", n, "ms")
        row(f"  of which the snapshot's full check, {label} entries", n, "ms", prefix="check_")
        mib = get(n, "diary_MiB")
        plain = get(n, "plain_MiB")
        snap = get(n, "snapshot_MiB")
        multiple = get(n, "kept_multiple")
        multiple_plain = get(n, "kept_multiple_plain")
        if mib is not None:
            rows.append([f"disk space backup/ takes at most, {label} entries (snapshot {fmt(snap, 'MiB')})",
                         fmt(multiple_plain, "x") + " the diary without the index", fmt(multiple, "x") + " the file",
                         "-", fmt(plain, "MiB") + " without / " + fmt(mib, "MiB") + " with the index", "-",
                         "< 8× the diary without the index",
                         "pass" if multiple_plain is not None and multiple_plain < 8.01 else "FAIL"])
        n = f"BM_QuitDuringSnapshot/{size}"
        row(f"quitting while a snapshot of {label} entries is written: stop to worker gone", n, "ms",
            target="p99 ≤ 100 ms", verdict=lambda m, p, r: p is not None and p <= 100)

    n = "BM_SnapshotBesideCopy/1000000"
    f50 = get(n, "floor_p50_ms")
    row("snapshot of 1 000 000 entries as the program writes it, beside a copy of the diary with fsync", n, "ms",
        f"{fmt(f50, 'ms')} / {fmt(get(n, 'floor_p99_ms'), 'ms')} copy + fsync" if f50 else None,
        get(n, "ratio_p50"), "median ≤ 3× the copy", lambda m, p, r: r is not None and r <= 3)

    n = "BM_RestoreBesideCopy/1000000"
    f50 = get(n, "floor_p50_ms")
    row("restoring a damaged diary of 1 000 000 entries, beside a copy of the snapshot with fsync", n, "ms",
        f"{fmt(f50, 'ms')} / {fmt(get(n, 'floor_p99_ms'), 'ms')} copy + fsync" if f50 else None,
        get(n, "ratio_p50"), "median ≤ 5× the copy", lambda m, p, r: r is not None and r <= 5)
    row("  finding the newest good snapshot first", n, "ms", prefix="find_")
    row("  the first search after it, the index not built yet (says so)", n, "ms", prefix="first_search_")

    n = "BM_MergeAfterAMonthApart/1000"
    row("merging after a month apart, 10^3 changes each side of 100 000 entries: the other side's changes", n, "ms",
        target="median < 2 s", verdict=lambda m, p, r: m is not None and m < 2000)
    row("  the same, the other copy read whole (合并另一本日记…)", n, "ms", prefix="whole_",
        target="median < 2 s", verdict=lambda m, p, r: m is not None and m < 2000)

    n = "BM_StartUp"
    f50 = get(n, "floor_p50_ms")
    f99 = get(n, "floor_p99_ms")
    row("start-up to the first frame", n, "ms", f"{fmt(f50, 'ms')} / {fmt(f99, 'ms')} bare window" if f50 else None,
        get(n, "ratio_p50"), "≤ 1.3× bare window", lambda m, p, r: r is not None and r <= 1.3)
    err = error(n)
    peak = get(n, "peak_MiB")
    fpeak = get(n, "floor_peak_MiB")
    ratio = get(n, "peak_ratio")
    rows.append(["peak memory at the first frame (VmHWM)", fmt(peak, "MiB"), "-", "-",
                 fmt(fpeak, "MiB") + " bare window" if fpeak else "-", fmt(ratio, "x") if ratio else "-",
                 "≤ 1.3× bare window",
                 "ERROR: " + err if err else ("pass" if ratio is not None and ratio <= 1.3 else "FAIL")])

    anon = get(n, "anon_MiB")
    fanon = get(n, "floor_anon_MiB")
    rows.append(["memory of its own at the first frame (RssAnon)", fmt(anon, "MiB"), "-", "-",
                 fmt(fanon, "MiB") + " bare window" if fanon else "-",
                 fmt(anon / fanon, "x") if anon and fanon else "-", "(for reading the line above)", "-"])

    header = ["What", "Median", "99th pct", "CPU median / p99", "Floor (median / p99)", "Ratio", "Target", "Result"]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    failed = [r[0] for r in rows if r[-1].startswith(("FAIL", "ERROR"))]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
