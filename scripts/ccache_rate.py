#!/usr/bin/env python3
"""Prints the build cache's hit rate since an earlier look at its statistics.

Usage: ccache_rate.py "<key value;key value;...>"  (ccache --print-stats, then)
Every build on the machine shares the cache, so builds running beside this one
count too.
"""
import subprocess
import sys


def parse(text, sep):
    stats = {}
    for item in text.split(sep):
        parts = item.replace("\t", " ").split()
        if len(parts) == 2 and parts[1].isdigit():
            stats[parts[0]] = int(parts[1])
    return stats


def main():
    before = parse(sys.argv[1] if len(sys.argv) > 1 else "", ";")
    now_text = subprocess.run(["ccache", "--print-stats"], capture_output=True, text=True, check=True).stdout
    now = parse(now_text, "\n")

    def delta(key):
        return now.get(key, 0) - before.get(key, 0)

    hits = delta("direct_cache_hit") + delta("preprocessed_cache_hit")
    misses = delta("cache_miss")
    total = hits + misses
    rate = f"{100.0 * hits / total:.1f} %" if total else "n/a"
    size_mb = now.get("cache_size_kibibyte", 0) / 1024
    print(f"build cache: {hits} hits, {misses} misses of {total} compiles ({rate}); cache {size_mb:.0f} MiB")


if __name__ == "__main__":
    main()
