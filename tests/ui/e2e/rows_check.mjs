// Drives what the rows tell in Debian's chromium: the server panel's local group and an
// automatic policy unfolded by header taps (each server row's line under its tag names
// the protocol with its marks and the server's features; the automatic policy lists its
// members), the policies' title arrow hiding the automatic policy and showing it again;
// then the Rewrite tile, the local section unfolded, a rule's "More" mark opening its
// sheet and "Update script" fetching its script from an address where nothing answers
// (the row then shows the download's failure under its line and "Not downloaded");
// screenshots of both at a phone's and a desktop's width.
// Usage: node rows_check.mjs <node_modules> <page address> <screenshot folder> <the rule's line>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { openPage, pageState, screenshots, scrollUntilShown, still, tapUntil } from './browser.mjs';

const [modules, address, shots, ruleLine] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const strip = page.locator('[data-cls="PLMDataPanel"]');
  // The texts shown now (plain labels and labels drawn as runs), each once per label.
  const shownTexts = () => page.evaluate(() => [...document.querySelectorAll('.t, .r')]
    .filter((e) => e.getClientRects().length && e.getBoundingClientRect().height > 0)
    .map((e) => e.textContent));
  const countOf = (text) => page.evaluate((t) => [...document.querySelectorAll('.t, .r')]
    .filter((e) => e.textContent.trim() === t && e.getClientRects().length).length, text);
  // A header tap past its icon side (which would test) and short of its button unfolds
  // it; made again only while the rows have not come after a long wait.
  const unfold = async (title, row, { bottom = 150 } = {}) => {
    const before = await countOf(row);
    for (let attempt = 1; attempt <= 2; attempt++) {
      // A fold before this one slides the headers below it: found or measured while they
      // slide, the tap lands on what comes to stand there (the policies' title, the bar).
      await still(page);
      await scrollUntilShown(page, exact(title), { top: 150, bottom, steps: 40 });
      await still(page);
      const box = await exact(title).boundingBox();
      await page.mouse.click(box.x + box.width + 40, box.y + box.height / 2);
      const came = await page.waitForFunction(([t, n]) => [...document.querySelectorAll('.t, .r')]
        .filter((e) => e.textContent.trim() === t && e.getClientRects().length).length > n,
      [row, before], { timeout: 40000, polling: 100 }).then(() => true, () => false);
      if (came) return;
    }
    throw new Error(`${title} did not unfold`);
  };
  const serverLines = async () => (await shownTexts()).filter((t) => /^(SHADOWSOCKS|VMESS|TROJAN|VLESS)/.test(t));

  await page.goto(address);
  // The welcome was seen before (the test says so): the server panel comes first.
  await exact('Stopped').waitFor({ timeout: 60000 });
  await exact('Local').waitFor({ timeout: 30000 });
  await unfold('Local', 'ss-one');
  findings.serverLines = await serverLines();
  await shot('rows-servers-local');
  step('server rows');
  // The automatic policy is listed (nothing hid it yet) and unfolds to its members.
  await unfold('Auto', 'tj-three');
  await scrollUntilShown(page, exact('Auto'), { top: 150, bottom: 300, steps: 40 });
  await shot('rows-servers');
  step('automatic policy');

  // The policies' title arrow hides the automatic policy; again, it shows it.
  const arrow = page.locator('[aria-label="Policies"]:visible').last();
  await scrollUntilShown(page, exact('Policies'), { top: 150, bottom: 150, steps: 40 });
  await tapUntil(page, arrow, exact('Auto'), { state: 'hidden', onItsWay: async () => true });
  findings.hiddenShowsAuto = await exact('Auto').isVisible();
  findings.hiddenShowsSel = await exact('Sel').isVisible();
  await shot('rows-servers-automatic-hidden');
  await tapUntil(page, arrow, exact('Auto'), { onItsWay: async () => true });
  findings.shownAgain = await exact('Auto').isVisible();
  step('automatic policies toggled');

  // The rewrite panel, its local section unfolded to the rule (a panel made anew starts
  // folded).
  const rule = exact(ruleLine);
  const showRule = async () => {
    await tapUntil(page, strip.getByText('Rewrite', { exact: true }).first(), exact('Local'));
    await still(page);
    // A panel made anew may keep the section unfolded: a tap then would fold it.
    if (!(await rule.waitFor({ timeout: 5000 }).then(() => true, () => false))) await unfold('Local', ruleLine);
    await scrollUntilShown(page, rule, { top: 150, bottom: 150, steps: 30 });
  };
  await showRule();
  findings.timeBefore = await exact('Not downloaded').isVisible();
  // The rule's own mark, level with its line: it opens the rule's sheet (the rule is on).
  const box = await rule.boundingBox();
  const markAt = await page.locator('[aria-label="More"]:visible').evaluateAll((marks, y) => {
    const level = marks.map((m) => m.getBoundingClientRect()).filter((r) => r.top <= y && r.bottom >= y);
    return level.length ? { x: level[0].left + level[0].width / 2, y } : null;
  }, box.y + box.height / 2);
  if (!markAt) throw new Error('no source mark beside the rule');
  await page.mouse.click(markAt.x, markAt.y);
  await exact('Update script').waitFor({ timeout: 20000 });
  await shot('rows-rewrite-sheet');
  step('rule sheet');
  await tapUntil(page, exact('Update script'), exact('Update script'), { state: 'hidden' });
  const failure = page.getByText(/^Could not connect to the server/).first();
  await failure.waitFor({ timeout: 60000 });
  // The row is drawn again once the download ended: measured when it stands still.
  await still(page);
  await rule.waitFor({ timeout: 20000 });
  findings.rowError = await failure.textContent();
  findings.timeAfter = await exact('Not downloaded').isVisible();
  // The failure stands in the rule's row: under its line.
  const errorBox = await failure.boundingBox();
  const lineBox = await rule.boundingBox();
  if (!errorBox || !lineBox) throw new Error('the rule or its failure is not shown');
  findings.errorUnderLine = errorBox.y >= lineBox.y + lineBox.height - 1 && errorBox.y < lineBox.y + 120;
  await shot('rows-rewrite-error');
  step('download failure shown');

  // The page lays the screens out for its size when it loads.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.reload();
  await exact('Stopped').waitFor({ timeout: 60000 });
  // The download's error alert, still open as the page grew, comes back over the screens
  // built for the new width: its Done closes it.
  const alert = page.locator('[data-cls="PLMUIAlertView"]').first();
  if (await alert.waitFor({ timeout: 20000 }).then(() => true, () => false)) {
    await tapUntil(page, alert.getByText('Done', { exact: true }).first(), alert, { state: 'hidden' });
    await still(page);
  }
  await showRule();
  await failure.waitFor({ timeout: 30000 });
  findings.desktopRowError = await failure.textContent();
  await shot('rows-rewrite-error-desktop');
  await tapUntil(page, strip.getByText('Server', { exact: true }).first(), exact('Policies'));
  if (!(await serverLines()).length) await unfold('Local', 'ss-one');
  findings.desktopServerLines = await serverLines();
  await shot('rows-servers-desktop');
  // The automatic policy's members: tj-three once more, drawn under the policy's card.
  const memberUnderAuto = () => page.evaluate(() => {
    const shown = (t) => [...document.querySelectorAll('.t, .r')]
      .filter((e) => e.textContent.trim() === t && e.getClientRects().length)
      .map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0 && r.top >= 0 && r.bottom <= innerHeight);
    return shown('Auto').some((a) => shown('tj-three').some((m) => m.top > a.bottom));
  });
  await scrollUntilShown(page, exact('Auto'), { top: 150, bottom: 100, steps: 40 });
  // The panel keeps Auto unfolded from the phone's steps: its members may lie below the
  // page's edge until the list is wheeled on, and a tap then would fold it. Only a list
  // wheeled to its end without them is folded.
  const autoTop = () => page.evaluate(() => Math.min(...[...document.querySelectorAll('.t, .r')]
    .filter((e) => e.textContent.trim() === 'Auto' && e.getClientRects().length)
    .map((e) => e.getBoundingClientRect().top)));
  for (let i = 0; i < 10 && !(await memberUnderAuto()); i++) {
    const before = await autoTop();
    await page.mouse.move(640, 500);
    await page.mouse.wheel(0, 150);
    await page.waitForTimeout(400);
    await still(page);
    if ((await autoTop()) === before) break;
  }
  if (!(await memberUnderAuto())) await unfold('Auto', 'tj-three', { bottom: 100 });
  // The list is wheeled until the policy's last member stands clear of the tool bar
  // (the list's end leaves room for it).
  const lowest = (text) => page.evaluate((t) => Math.max(...[...document.querySelectorAll('.t, .r')]
    .filter((e) => e.textContent.trim() === t && e.getClientRects().length)
    .map((e) => e.getBoundingClientRect().bottom)), text);
  const barTop = () => page.evaluate(() => Math.min(...[...document.querySelectorAll('[data-cls="PLMToolBar"]')]
    .map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0).map((r) => r.top), innerHeight));
  for (let i = 0; i < 20 && (await lowest('tj-three')) + 10 >= (await barTop()); i++) {
    await page.mouse.move(640, 500);
    await page.mouse.wheel(0, 80);
    await page.waitForTimeout(400);
  }
  await still(page);
  findings.desktopMemberUnderAuto = await memberUnderAuto();
  findings.desktopMemberClear = (await lowest('tj-three')) + 10 < (await barTop());
  await shot('rows-servers-automatic-desktop');
  step('desktop width');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/rows-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
