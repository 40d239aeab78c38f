// The main screen when the engine has no usable network path: the welcome, the tunnel
// switch on, then the header at a phone's width and a desktop's once the notice has slid
// in. Reads where the header's texts stand (the notice's two lines, the count buttons,
// the state title and the elapsed time) and how each reads against what lies behind it.
// Usage: node nonet_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { openPage, pageState, screenshots, still, tapUntil } from './browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [], widths: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.locator('[data-cls="PLMSwitchPanel"] [data-cls="PLMUISwitch"]').first();
  await tapUntil(page, exact('Continue'), toggle);
  await exact('Stopped').waitFor({ timeout: 20000 });
  await still(page);
  const box = await toggle.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');

  for (const [width, height] of [[390, 844], [1280, 800]]) {
    if (page.viewportSize().width !== width) {
      // The screen follows the new width: its header takes the width before it is read.
      const before = await page.evaluate(() => document.querySelector('[data-cls="PLMSwitchPanel"]').getBoundingClientRect().width);
      await page.setViewportSize({ width, height });
      await page.waitForFunction((before) => {
        const panel = document.querySelector('[data-cls="PLMSwitchPanel"]');
        return panel && panel.getBoundingClientRect().width !== before;
      }, before, { timeout: 60000, polling: 200 });
    }
    await exact('Running').waitFor({ timeout: 60000 });
    // The notice comes a few seconds after the start, sliding in from the left.
    await page.waitForFunction(() => {
      const notice = [...document.querySelectorAll('[data-cls="PLMSwitchPanel"] .t')]
        .find((e) => e.textContent.trim() === 'No network');
      if (!notice) return false;
      const r = notice.getBoundingClientRect();
      return r.left >= 0 && r.right <= innerWidth;
    }, null, { timeout: 60000, polling: 200 });
    await still(page);
    await shot(`app-main-no-network-${width}`);
    findings.widths.push(await page.evaluate((width) => {
      const panel = document.querySelector('[data-cls="PLMSwitchPanel"]');
      const opacity = (el) => {
        let o = 1;
        for (let a = el; a && a !== document.body; a = a.parentElement) o *= Number(getComputedStyle(a).opacity);
        return o;
      };
      const rgba = (css) => {
        const m = /rgba?\(([^)]+)\)/.exec(css);
        if (!m) return [0, 0, 0, 0];
        const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return [r, g, b, a];
      };
      const luminance = ([r, g, b]) => {
        const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
      };
      // The colour behind an element: the first ancestor with a background of its own,
      // else the page's.
      const behind = (el) => {
        for (let a = el.parentElement; a; a = a.parentElement) {
          const c = rgba(getComputedStyle(a).backgroundColor);
          if (c[3] > 0.5) return c;
        }
        const page = rgba(getComputedStyle(document.body).backgroundColor);
        return page[3] ? page : [255, 255, 255, 1];
      };
      // Where a text stands: its glyphs, not its label's frame; with how it reads.
      const place = (name, el, box) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const r = box || range.getBoundingClientRect();
        const fg = rgba(getComputedStyle(el).color);
        const bg = behind(el);
        const alpha = fg[3] * opacity(el);
        const seen = fg.slice(0, 3).map((v, i) => v * alpha + bg[i] * (1 - alpha));
        const [hi, lo] = [luminance(seen), luminance(bg)].sort((a, b) => b - a);
        return { name, text: el.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom,
          contrast: (hi + 0.05) / (lo + 0.05) };
      };
      // Shown: not faded out, and within the panel, which clips what lies outside it.
      const bounds = panel.getBoundingClientRect();
      const shown = (el) => {
        const r = el.getBoundingClientRect();
        return el.getClientRects().length && opacity(el) >= 0.05 && r.right > bounds.left && r.left < bounds.right &&
          r.bottom > bounds.top && r.top < bounds.bottom;
      };
      const texts = [];
      const named = { notice: /^No network$/, noticeDetail: /^The engine has no network path$/,
        title: /^Running$/ };
      // The band the notice stands on: the opaque view that holds its texts. A line under
      // it that is not its own is covered, not shown.
      const noticeText = [...panel.querySelectorAll('.t')].find((e) => named.notice.test(e.textContent.trim()));
      let band = noticeText && noticeText.closest('.n').parentElement.closest('.n');
      while (band && band !== panel && rgba(getComputedStyle(band).backgroundColor)[3] < 0.99)
        band = band.parentElement.closest('.n');
      const bandBox = band && band !== panel ? band.getBoundingClientRect() : null;
      const within = (r) => bandBox && r.left >= bandBox.left - 0.5 && r.right <= bandBox.right + 0.5 &&
        r.top >= bandBox.top - 0.5 && r.bottom <= bandBox.bottom + 0.5;
      for (const el of panel.querySelectorAll('.t')) {
        if (!shown(el) || !el.textContent.trim() || el.closest('[data-cls="PLMUIButton"]')) continue;
        const name = Object.keys(named).find((n) => named[n].test(el.textContent.trim())) || 'line';
        const seen = place(name, el);
        if (bandBox && !band.contains(el) && within(seen)) seen.covered = true;
        texts.push(seen);
      }
      // The count buttons: each takes its whole pill.
      for (const button of panel.querySelectorAll('[data-cls="PLMUIButton"]')) {
        const label = [...button.querySelectorAll('.t')].find((t) => t.textContent.trim());
        if (!label || !shown(button)) continue;
        // The mark beside the count: a symbol of the page's set ("?" when the set lacks it),
        // an artwork, or none.
        const symbol = button.querySelector('svg.sym');
        const mark = symbol ? symbol.dataset.symbol : button.querySelector('.img') ? 'artwork' : '';
        texts.push({ ...place('count', label, button.getBoundingClientRect()), mark });
      }
      const bandFound = bandBox && { left: bandBox.left, top: bandBox.top, right: bandBox.right, bottom: bandBox.bottom };
      return { width, texts, band: bandFound || null };
    }, width));
  }
  step('notice shown');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/app-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
