// Pictures as checks: each picture of the page is compared with its reference
// in ui/tests/pictures/ (kept in the repository). A picture that differs
// fails the run, is named, and is written with its difference image to
// $SORVANE_UI_SHOTS (default build/release/ui-shots) as <name>.png and
// <name>-diff.png. With SORVANE_UI_RECORD=1 the pictures become the new
// references instead (scripts/test.d/ui.sh --record).
//
// A picture that agrees with its reference at the first shot is done. Any
// other, and every picture recorded, is taken until two a moment apart agree
// exactly: a page that keeps moving (an animation, a late image, a running
// clock) fails on the spot instead of making the comparison flaky, and a page
// that was still taking in an answer is compared once it has settled.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';
import { patience, progress } from './harness.mjs';

export const REFERENCES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pictures');
const OUT = path.resolve(process.env.SORVANE_UI_SHOTS || 'build/release/ui-shots');
const RECORD = process.env.SORVANE_UI_RECORD === '1';

// Per pixel: a colour distance a person would not see (font smoothing,
// gradients rounded differently). Per picture: a few hundred such pixels
// more than that, as glyph hinting of another build of the same fonts moves;
// a misplaced button, ring or picture is thousands.
const THRESHOLD = 0.05;
const LIMIT = Number(process.env.SORVANE_UI_PIXEL_LIMIT || 300);
// The page is opaque: references are kept without an alpha channel, at the
// strongest compression, to keep the repository small.
const encode = (png) => PNG.sync.write(png, { colorType: 2, deflateLevel: 9 });

// The context options every picture uses: one time zone, one locale, no
// motion; with the viewport and colour scheme of the picture.
export function still(scheme, width = 1120, height = 760) {
  return { colorScheme: scheme, viewport: { width, height }, reducedMotion: 'reduce', timezoneId: 'UTC', locale: 'en-GB' };
}

// The number of pixels that differ, and the difference image; sizes that
// differ count every pixel.
export function compare(a, b) {
  if (a.width !== b.width || a.height !== b.height) {
    return { count: Math.max(a.width * a.height, b.width * b.height), diff: null, size: true };
  }
  if (a.data.equals(b.data)) return { count: 0, diff: null, size: false };
  const diff = new PNG({ width: a.width, height: a.height });
  const count = pixelmatch(a.data, b.data, diff.data, a.width, a.height, { threshold: THRESHOLD });
  return { count, diff, size: false };
}

export function pictureBook() {
  const failed = [];
  let checked = 0;
  let recorded = 0;

  async function take(page) {
    // Pending font loads and image decodes first; the caret and any motion off.
    await page.evaluate(async () => {
      await document.fonts.ready;
      await Promise.all(Array.from(document.images).filter((i) => !i.complete)
        .map((i) => new Promise((r) => { i.onload = r; i.onerror = r; })));
    });
    const file = await page.screenshot({ animations: 'disabled', caret: 'hide', scale: 'css' });
    const png = PNG.sync.read(file);
    png.file = file;
    return png;
  }

  // Animated pictures (the stickers and mascots are animated WebP) would
  // show whichever frame is current: each WebP picture is replaced by its
  // first frame, which a canvas draws (an animation's default image). A
  // scroll to an element's centre may stop between two pixels, where text
  // lands on either: scrolled panes are held at whole pixels.
  async function holdImages(page) {
    await page.evaluate(async () => {
      const loaded = (i) => (i.complete ? Promise.resolve() : new Promise((r) => { i.onload = r; i.onerror = r; }));
      const webp = Array.from(document.images).filter((i) => /\.webp(\?|$)/.test(i.currentSrc || i.src));
      await Promise.all(webp.map(loaded));
      await Promise.all(webp.filter((i) => i.naturalWidth > 0).map(async (i) => {
        const c = document.createElement('canvas');
        c.width = i.naturalWidth;
        c.height = i.naturalHeight;
        c.getContext('2d').drawImage(i, 0, 0);
        let still;
        try {
          still = c.toDataURL('image/png');
        } catch {
          return; // a picture from elsewhere cannot be read back: left as it is
        }
        // Decoded first and the box held at its size, so the swap moves
        // nothing (a scrolled pane would otherwise be shifted to keep its anchor).
        const ready = new Image();
        ready.src = still;
        await ready.decode().catch(() => {});
        const box = i.getBoundingClientRect();
        i.style.width = `${box.width}px`;
        i.style.height = `${box.height}px`;
        i.src = still;
        await i.decode().catch(() => {});
      }));
      for (const el of document.querySelectorAll('*')) {
        if (el.scrollTop % 1 !== 0) el.scrollTop = Math.round(el.scrollTop);
        if (el.scrollLeft % 1 !== 0) el.scrollLeft = Math.round(el.scrollLeft);
      }
    });
  }

  return {
    // Compares the page's picture with the reference `name` (or records it).
    async check(page, name) {
      progress(`picture ${name}`);
      await mkdir(OUT, { recursive: true });
      await holdImages(page);
      const file = path.join(OUT, `${name}.png`);
      const refFile = path.join(REFERENCES, `${name}.png`);
      let ref = null;
      try {
        ref = PNG.sync.read(await readFile(refFile));
      } catch {
        ref = null;
      }
      let first = await take(page);
      if (!RECORD && ref) {
        // Agreeing at once, the page showed what it should: the wait for a
        // second, equal picture (about half of a picture's cost) is spared.
        const d = compare(ref, first);
        if (d.count <= LIMIT) {
          checked++;
          // The browser's own file: encoding it again as a reference is
          // (at the strongest compression) the slowest step of a picture.
          await writeFile(file, first.file);
          return;
        }
      }
      // The page may still take in an answer (a read mark, a late refresh):
      // pictures a moment apart until two agree, for a few seconds at most.
      let moved;
      for (let tries = 0; tries < 12; tries++) {
        await page.waitForTimeout(250);
        const next = await take(page);
        moved = compare(first, next);
        if (moved.count === 0) break;
        await holdImages(page);
        first = await take(page);
      }
      await writeFile(file, first.file);
      if (moved.count > 0) {
        if (moved.diff) await writeFile(path.join(OUT, `${name}-diff.png`), PNG.sync.write(moved.diff));
        failed.push(`${name}: not still (${moved.count} pixels changed between two pictures a moment apart)`);
        return;
      }
      checked++;
      const d = ref ? compare(ref, first) : null;
      if (RECORD) {
        // An unchanged picture keeps its reference, so a recording touches
        // only the pictures that really changed.
        if (!d || d.count > 0) {
          await mkdir(REFERENCES, { recursive: true });
          await writeFile(refFile, encode(first));
          recorded++;
          console.log(`pictures: recorded ${name}`);
        }
        return;
      }
      if (!d) {
        failed.push(`${name}: no reference picture (${refFile}); record it with scripts/test.d/ui.sh --record`);
        return;
      }
      if (d.count > LIMIT) {
        const diffFile = path.join(OUT, `${name}-diff.png`);
        if (d.diff) await writeFile(diffFile, PNG.sync.write(d.diff));
        failed.push(d.size
          ? `${name}: ${first.width}x${first.height}, the reference is ${ref.width}x${ref.height} (${file})`
          : `${name}: ${d.count} pixels differ from the reference (${file}, ${diffFile})`);
      }
    },
    // Ends the script's run: names every picture that failed and fails the process.
    finish(label) {
      for (const f of failed) console.error(`picture differs: ${f}`);
      console.log(`${label}: ${checked} pictures ${RECORD ? `compared for recording, ${recorded} recorded` : 'compared'}` +
        `, ${failed.length} failed; pictures in ${OUT}`);
      if (failed.length) process.exitCode = 1;
      return failed.length === 0;
    },
  };
}

// Pictures of one seeded test host, each screen ([name, width, show,
// { pointer, height }]) in a fresh page, light and dark, the page's clock
// held at the back end's start. The pointer is moved off the page first
// unless the screen keeps it (a pop shown under it).
export async function pictureHost(browser, startHost, program, seed, screens, book) {
  const host = await startHost(program, { seed });
  try {
    const now = await host.now();
    for (const [name, width, show, { pointer = false, height = 760 } = {}] of screens) {
      for (const scheme of ['light', 'dark']) {
        const context = await browser.newContext(still(scheme, width, height));
        const page = await context.newPage();
        page.setDefaultTimeout(patience(15000));
        await page.clock.setFixedTime(now);
        await page.goto(host.base + 'index.html');
        await page.waitForFunction(() => !document.getElementById('app').classList.contains('loading'));
        await show(page);
        if (!pointer) await page.mouse.move(0, 0);
        await book.check(page, `${name}-${scheme}`);
        // The host keeps the open conversation: the next page starts from none.
        await page.evaluate(() => T.invoke('open_chat', { id: null })).catch(() => {});
        await context.close();
      }
    }
  } finally {
    await host.stop();
  }
}
