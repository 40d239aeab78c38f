// Drives pellumo's page in Debian's chromium with the keyboard alone where a person
// would: the server form from the menu's "Add server" tile (Tab goes through its bar and
// its fields top to bottom and stays in the form; Escape closes it at once when nothing
// was typed, and asks "Discard your changes?" when something was), the rule editor of a
// local rule (its policy row opened and chosen from with Tab and Enter, no focus ring cut
// by a round clip), the Policy Route sheet from the server panel's header, the "Done" alert
// of a saved rule, and the rule search (Enter in the field submits it, and the rows
// follow what is typed). At a phone's width and a desktop's, with the browser's default
// motion.
// Usage: node keyboard_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { escapeUntilGone, openPage, pressUntil, revealInStrip, screenshots, scrollUntilShown, settled, still, tapUntil } from
  './browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const started = Date.now();
const note = (text) => process.stderr.write(`[keyboard_check ${((Date.now() - started) / 1000).toFixed(1)}s] ${text}\n`);
const step = (name) => {
  note(name);
  findings.steps.push(name);
};

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  const tile = (t) => page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: t }).first();
  const panel = async (t, shown) => {
    await revealInStrip(page, tile(t));
    await tapUntil(page, tile(t), shown);
  };
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  const topModal = () => page.evaluate(() => {
    const shown = [...document.querySelectorAll('[aria-modal="true"]')].filter((m) => m.checkVisibility());
    return shown.length;
  });
  // Where the focus is: whether inside the top modal view, what it is and where.
  const focused = () => page.evaluate(() => {
    const shown = [...document.querySelectorAll('[aria-modal="true"]')].filter((m) => m.checkVisibility());
    const top = shown[shown.length - 1] || null;
    const el = document.activeElement;
    const r = el?.getBoundingClientRect();
    // A square ring in a round clip of the control's own size would show as a few arcs.
    let ringCut = false;
    for (let a = el?.parentElement, i = 0; r && a && i < 4; a = a.parentElement, i++) {
      const s = getComputedStyle(a);
      if (s.overflow !== 'hidden') continue;
      const c = a.getBoundingClientRect();
      ringCut = parseFloat(s.borderRadius) > 0 && Math.abs(c.width - r.width) < 2 && Math.abs(c.height - r.height) < 2 &&
        !(parseFloat(getComputedStyle(el).borderRadius) > 0);
      break;
    }
    return {
      ringCut,
      inTop: Boolean(top && top.contains(el)),
      field: Boolean(el?.matches('input, textarea')),
      name: el?.getAttribute('aria-label') || el?.getAttribute('placeholder') || el?.textContent?.trim().slice(0, 30) || '',
      top: Math.round(r?.top ?? -1),
    };
  });

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), page.getByRole('switch', { name: 'Traffic engine' }), { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });

  for (const [width, height, name] of [[390, 844, 'phone'], [1280, 800, 'desktop']]) {
    await page.setViewportSize({ width, height });
    await exact('Stopped').waitFor({ timeout: 20000 });
    await settled(page);
    const at = (key) => `${key}-${name}`;

    // The server form from the menu's tile.
    await tapUntil(page, circle, exact('Menu'));
    await scrollUntilShown(page, labelled('Add server'));
    const address = page.getByPlaceholder('Host name or IP address.').last();
    await tapUntil(page, labelled('Add server'), address);
    await settled(page);
    const stops = [];
    for (let i = 0; i < 16; i++) {
      await page.keyboard.press('Tab');
      stops.push(await focused());
    }
    findings[at('formStops')] = stops;
    if (stops.some((s) => !s.inTop)) throw new Error(`Tab left the form: ${JSON.stringify(stops)}`);
    // One round, from the first stop to where it comes back: the fields top to bottom.
    const round = stops.slice(0, stops.findIndex((s, i) => i > 0 && s.name === stops[0].name && s.top === stops[0].top));
    const fields = round.filter((s) => s.field);
    if (fields.length < 3 || fields.some((f, i) => i && f.top < fields[i - 1].top))
      throw new Error(`the form's fields out of order: ${JSON.stringify(round)}`);
    if (round.findIndex((s) => s.field) < 0 || round.slice(0, round.findIndex((s) => s.field)).some((s) => s.top > fields[0].top))
      throw new Error(`stops below the fields before them: ${JSON.stringify(round)}`);
    step(`form tabs top to bottom ${name}`);
    await shot(`keyboard-form-${name}`);

    // Typed into by the keyboard: Escape asks; its own Escape keeps editing; then Discard.
    await address.focus();
    await page.keyboard.type('192.0.2.9');
    await page.keyboard.press('Escape');
    const question = exact('Discard your changes?');
    await question.waitFor({ timeout: 20000 });
    await shot(`keyboard-form-question-${name}`);
    await escapeUntilGone(page, question);
    findings[at('keptAddress')] = await address.inputValue();
    if (findings[at('keptAddress')] !== '192.0.2.9') throw new Error(`the typed address went: ${findings[at('keptAddress')]}`);
    await page.keyboard.press('Escape');
    await question.waitFor({ timeout: 20000 });
    // The alert takes the focus once it stands; Tab goes round its answers to Discard.
    await still(page);
    for (let i = 0; ; i++) {
      const f = await focused();
      if (f.inTop && f.name === 'Discard') break;
      if (i === 12) throw new Error(`Tab does not reach Discard: ${JSON.stringify(f)}`);
      await page.keyboard.press('Tab');
      await page.waitForTimeout(150);
    }
    await page.keyboard.press('Enter');
    await address.waitFor({ state: 'hidden', timeout: 30000 });
    step(`form asks and discards ${name}`);
    // Untouched, Escape closes it at once.
    await tapUntil(page, labelled('Add server'), address);
    await escapeUntilGone(page, address);
    if (await question.isVisible()) throw new Error('an untouched form asked');
    await escapeUntilGone(page, exact('Menu'));
    step(`form and menu close on Escape ${name}`);

    // The rule editor of the local rule, closed by Escape; then saved with another policy:
    // its "Done" alert closes on Escape too.
    await panel('Filter', exact('Rules'));
    // The section stays unfolded from the last round.
    if (!(await exact('kept.test').isVisible())) await tapUntil(page, exact('Local'), exact('kept.test'));
    await settled(page);
    const policyRow = exact('Policy *');
    await tapUntil(page, exact('kept.test'), policyRow);
    await escapeUntilGone(page, policyRow);
    step(`rule editor closes on Escape ${name}`);
    await tapUntil(page, exact('kept.test'), policyRow);
    // A picker row (its text is no field) is a Tab stop that Enter opens; once a choice is
    // made the focus is back on the row, not on the editor's first stop. Tab finds each;
    // Enter is pressed again while a move on the application's side drops it.
    await still(page);
    const onPolicy = async () => (await focused()).name.startsWith('Policy');
    for (let i = 0; !(await onPolicy()); i++) {
      if (i === 12) throw new Error(`Tab does not reach the policy row: ${JSON.stringify(await focused())}`);
      if ((await focused()).ringCut) throw new Error(`a focus ring cut by its round clip: ${JSON.stringify(await focused())}`);
      await page.keyboard.press('Tab');
    }
    const rowStop = page.locator('[data-cls="PLMStaticCell"][tabindex="0"]:visible').filter({ hasText: 'Policy *' });
    const picker = page.locator('[data-cls="PLMUIAlertView"]:visible').last();
    await pressUntil(page, rowStop.first(), picker.getByText('REJECT', { exact: true }).first());
    await still(page);
    for (let i = 0; ; i++) {
      const f = await focused();
      if (f.inTop && f.name === 'REJECT') break;
      if (i === 12) throw new Error(`Tab does not reach the picker's choice: ${JSON.stringify(f)}`);
      await page.keyboard.press('Tab');
    }
    await pressUntil(page, picker.getByRole('button', { name: 'REJECT', exact: true }).first(), picker,
      { state: 'hidden' });
    await still(page);
    const back = await page.waitForFunction(() => document.activeElement?.textContent?.trim().startsWith('Policy'),
      null, { timeout: 10000, polling: 100 }).then(() => true, () => false);
    findings[at('afterPicker')] = await focused();
    if (!back) throw new Error(`the focus left the picked row: ${JSON.stringify(await focused())}`);
    step(`picker row takes the keyboard ${name}`);
    await tapUntil(page, policyRow, exact('REJECT'));
    await tapUntil(page, picker.getByText(name === 'phone' ? 'REJECT' : 'DIRECT', { exact: true }).first(), policyRow,
      { onItsWay: async () => false });
    await picker.waitFor({ state: 'hidden', timeout: 20000 });
    await settled(page);
    const done = page.locator('[data-cls="PLMUIAlertView"]:visible').first();
    await tapUntil(page, labelled('Save'), done, { onItsWay: async () => false });
    await shot(`keyboard-rule-saved-${name}`);
    findings[at('savedAlert')] = (await done.innerText()).replace(/\s+/g, ' ');
    await escapeUntilGone(page, done);
    if (await policyRow.isVisible()) throw new Error('the editor stayed after its alert');
    step(`saved alert closes on Escape ${name}`);

    // The Policy Route sheet from the server panel's header menu.
    await panel('Server', exact('PROXY'));
    const header = exact('PROXY');
    const box = await header.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await exact('Policy Route').waitFor({ timeout: 20000 });
    await page.mouse.up();
    await settled(page);
    findings[at('proxyMenu')] = { header: box, menu: await exact('Policy Route').boundingBox() };
    await shot(`keyboard-proxy-menu-${name}`);
    await tapUntil(page, exact('Policy Route'), labelled('Policy Route'), { onItsWay: async () => false });
    await settled(page);
    await escapeUntilGone(page, labelled('Policy Route'));
    step(`policy route closes on Escape ${name}`);

    // The rule search: the rows follow what is typed, and Enter submits the field (the
    // keyboard leaves it).
    await panel('Filter', exact('Rules'));
    await tapUntil(page, labelled('Search'), page.locator('[data-cls="PLMSearchBar"]:visible').last());
    await tapUntil(page, page.locator('[data-cls="PLMSearchBar"]:visible').last(), page.locator('input:focus'));
    await page.keyboard.type('kept', { delay: 60 });
    // The search sheet's own rows (the panel's lie under it).
    const inSheet = (t) => page.locator('[aria-modal="true"]:visible').last().getByText(t, { exact: true }).first();
    await inSheet('kept.test').waitFor({ timeout: 20000 });
    await inSheet('other.test').waitFor({ state: 'hidden', timeout: 20000 });
    step(`rule search follows typing ${name}`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName !== 'INPUT', null, { timeout: 20000, polling: 100 });
    await inSheet('kept.test').waitFor({ timeout: 20000 });
    await shot(`keyboard-rule-search-${name}`);
    step(`rule search submits on Enter ${name}`);
    await escapeUntilGone(page, page.locator('[data-cls="PLMSearchBar"]:visible').last());
    findings[at('modalsLeft')] = await topModal();
  }
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/keyboard-failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
console.log(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
