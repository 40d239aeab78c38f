// Drives the server panel in Debian's chromium against the engine: the engine switched
// on, the panel's local group and policy unfolded by header taps, the second member of
// a static policy chosen by a tap and a curl run through the engine (the test reads
// which peer carried it), a latency test started by a tap on the group header's icon
// side (every row then shows its result), the quick editor opened from the header and
// a new server added with it (its cipher from the method picker), a policy's editor
// opened from its header's menu and a member added, the policy's colour and icon picked
// from the same menu, a member row's menu folding the policy, a new policy's editors
// opened from the policies' title, the live routes opened from the top header's menu and
// the policy's own screen from its route; screenshots at a phone's and a desktop's width.
// Usage: node server_check.mjs <node_modules> <page address> <screenshot folder> <curl command>
//        <engine log folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import {
  actUntil, openPage, pageState, pressUntil, screenshots, scrollUntilShown, still, takesTouches, tapUntil, typeInto,
} from './browser.mjs';

const [modules, address, shots, curl, logs] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
const shot = screenshots(page, shots);
// Whether an element is the topmost thing at its own centre: a screen beneath keeps its
// texts and buttons where the screen on top covers them.
await page.addInitScript(() => {
  window.plmOnTop = (e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return Boolean(hit && (hit === e || hit.contains(e) || e.contains(hit)));
  };
});
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  // A control by its accessible name, pressed from the keyboard: the application taps it
  // in the middle of where it lays it out. Pressed again (up to `tries` times) while
  // `arrived` does not reach `state` and the control is still the one to press. Gives the
  // pressed control's id.
  // The one control of that name a press can reach: shown, enabled (a screen that went
  // away may leave its own off to the side) and, as a screen beneath keeps its own buttons
  // of the same name, the one on top where it stands.
  const shownControl = (name) => page.evaluate((n) => {
    const shown = [...document.querySelectorAll('[role="button"][aria-label]')].filter((e) => {
      if (e.getAttribute('aria-label') !== n || e.getAttribute('aria-disabled') === 'true') return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
    });
    const top = shown.filter(window.plmOnTop);
    const pick = top.length ? top : shown;
    return pick.length ? pick[pick.length - 1].dataset.id : null;
  }, name);
  const press = async (name, arrived, options = {}) => {
    let id = null;
    const control = async () => {
      // A press while the application takes no touches would be dropped.
      await takesTouches(page);
      id = null;
      for (const end = Date.now() + 20000; !id && Date.now() < end;) {
        id = await shownControl(name);
        if (!id) await page.waitForTimeout(100);
      }
      if (!id) throw new Error(`no control "${name}" to press`);
      return page.locator(`[data-id="${id}"]`);
    };
    // The press landed nowhere while the application took no touches: the same control
    // is still the one to press.
    await pressUntil(page, control, arrived, { taken: async () => (await shownControl(name)) !== id, ...options });
    return id;
  };

  await page.goto(address);
  // The welcome was seen before (the test says so): the main screen comes first, so no
  // tap meant for the welcome can land late on a row of the list.
  await exact('Stopped').waitFor({ timeout: 60000 });
  await exact('Local').waitFor({ timeout: 30000 });
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  // A key press the application refuses (its switch still covered as the start logo
  // leaves) is pressed again while the switch still says Stopped.
  await actUntil(() => page.keyboard.press('Enter'), exact('Running'),
    { wait: 5000, tries: 4, late: 90000, taken: async () => !(await exact('Stopped').isVisible()) });
  step('engine running');

  // Groups and policies start folded: a tap on a header past its icon side (which would
  // test) and short of its button unfolds it. A tap is made again only while the rows
  // have not come after a long wait, as a second tap would fold them again.
  const rowsOf = (text) => page.evaluate((t) => [...document.querySelectorAll('.t')]
    .filter((e) => e.textContent.trim() === t && e.getClientRects().length).length, text);
  const unfold = async (title, row) => {
    const before = await rowsOf(row);
    for (let attempt = 1; attempt <= 2; attempt++) {
      await scrollUntilShown(page, exact(title), { top: 150, bottom: 150 });
      const box = await exact(title).boundingBox();
      await page.mouse.click(200, box.y + box.height / 2);
      const came = await page.waitForFunction(([t, n]) => [...document.querySelectorAll('.t')]
        .filter((e) => e.textContent.trim() === t && e.getClientRects().length).length > n,
      [row, before], { timeout: 40000, polling: 100 }).then(() => true, () => false);
      if (came) return;
    }
    throw new Error(`${title} did not unfold`);
  };
  await unfold('Local', 'ss-one');
  await unfold('Sel', 'ss-one');
  await shot('servers-panel');
  step('servers listed');

  // The second member of the static policy "Sel" (its rows follow the local servers'):
  // the next connection goes through that server.
  // The lowest "ss-two" is the policy's row (the local group's stands above it).
  const shownTexts = (text) => page.evaluate((t) => [...document.querySelectorAll('.t')]
    .filter((e) => e.textContent.trim() === t && e.getClientRects().length).length, text);
  const lowest = (text) => page.evaluate((t) => {
    const rects = [...document.querySelectorAll('.t')]
      .filter((e) => e.textContent.trim() === t && e.getClientRects().length)
      .map((e) => e.getBoundingClientRect()).sort((a, b) => b.top - a.top);
    return rects.length ? { x: rects[0].left + rects[0].width / 2, y: rects[0].top + rects[0].height / 2 } : null;
  }, text);
  // The list is scrolled until the policy's last row stands clear of the tool bar (the
  // list's end leaves room for it).
  const barTop = () => page.evaluate(() => Math.min(...[...document.querySelectorAll('[data-cls="PLMToolBar"]')]
    .map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0).map((r) => r.top), innerHeight));
  for (let i = 0; i < 20; i++) {
    const spot = await lowest('ss-two');
    if (spot && spot.y + 30 < (await barTop())) break;
    await page.mouse.move(195, 500);
    await page.mouse.wheel(0, 80);
    await page.waitForTimeout(400);
  }
  findings.policyRowClear = (await lowest('ss-two')).y + 30 < (await barTop());
  // Chosen once the policy's header names it beside its title.
  const namedInHeader = () => page.evaluate(() => {
    const shown = (t) => [...document.querySelectorAll('.t')]
      .filter((e) => e.textContent.trim() === t && e.getClientRects().length).map((e) => e.getBoundingClientRect());
    // The header's detail stands under its title, above the first row.
    return shown('Sel').some((h) => shown('ss-two').some((r) => r.top >= h.top && r.top < h.bottom + 24));
  });
  for (let attempt = 0; attempt < 3 && !(await namedInHeader()); attempt++) {
    const spot = await lowest('ss-two');
    if (!spot) throw new Error('no policy row ss-two');
    await page.mouse.click(spot.x, spot.y);
    await page.waitForFunction(() => {
      const shown = (t) => [...document.querySelectorAll('.t')]
        .filter((e) => e.textContent.trim() === t && e.getClientRects().length).map((e) => e.getBoundingClientRect());
      return shown('Sel').some((h) => shown('ss-two').some((r) => r.top >= h.top && r.top < h.bottom + 24));
    }, null, { timeout: 10000, polling: 100 }).catch(() => {});
  }
  if (!(await namedInHeader())) throw new Error('the policy header does not name ss-two');
  findings.shownAfterChoice = await shownTexts('ss-two');
  await shot('servers-chosen');
  step('server chosen');
  // The curl waits for the engine's own word that it took the choice.
  const taken = () => {
    try {
      execSync(`grep -rqs -e 'static policy updated.*Sel = ss-two' '${logs}'`);
      return true;
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 600 && !taken(); i++) await page.waitForTimeout(100);
  if (!taken()) throw new Error('the engine did not take the choice of ss-two');
  findings.curl = execSync(curl, { encoding: 'utf8', timeout: 60000 });
  step('curl through the engine');

  // The icon side of the group's header tests every server of the group; the rows show
  // a result each (times, or the failure mark of a server nobody answers for).
  // Back at the list's top: the header stands clear of the top bar's edge.
  await scrollUntilShown(page, exact('Local'), { top: 200 });
  // The icon side is left of the title, where the fold arrow stands (it takes no taps).
  const latency = page.getByText(/ms$|✕/).first();
  for (let attempt = 1; ; attempt++) {
    const box = await exact('Local').boundingBox();
    await page.mouse.click(Math.max(box.x - 20, 4), box.y + box.height / 2);
    if (await latency.waitFor({ timeout: 15000 }).then(() => true, () => false)) break;
    if (attempt === 3) throw new Error('no latency shown after a tap on the icon side of Local');
  }
  // The latency is drawn as runs (its separator has a look of its own).
  await page.waitForFunction(() => [...document.querySelectorAll('.t, .r')]
    .filter((e) => /(ms|✕)$/.test(e.textContent.trim()) && e.getClientRects().length).length >= 2,
  null, { timeout: 60000, polling: 100 });
  await shot('servers-latency');
  step('latencies shown');

  // The quick editor from the header: four fields and a method, then Done.
  await tapUntil(page, exact('Add server'), page.getByPlaceholder('Host name or IP address.'),
    { onItsWay: async () => page.getByText('Shadowsocks server', { exact: true }).isVisible() });
  await shot('servers-editor');
  // One field at a time: focus it, type, end editing with Return, so the application
  // has taken each value before the next field takes the focus.
  const type = (placeholder, text) => typeInto(page, page.getByPlaceholder(placeholder), text);
  await type('Host name or IP address.', '192.0.2.77');
  await type('1~65535.', '8443');
  await type("The server's password.", 'page-pw');
  await type('A name of your own (optional).', 'ss-page');
  // The method picker lists the ciphers (a second tap could land on one of them: the
  // first one is let to arrive); the chosen cipher closes it and shows on the row.
  await tapUntil(page, exact('Choose a cipher.'), exact('rc4-md5'), { onItsWay: async () => true });
  await shot('servers-method-picker');
  await scrollUntilShown(page, exact('aes-256-gcm'));
  await tapUntil(page, exact('aes-256-gcm'), exact('Choose a cipher.'), { onItsWay: async () => true });
  await exact('Choose a cipher.').waitFor({ state: 'hidden', timeout: 30000 });
  await exact('rc4-md5').waitFor({ state: 'hidden', timeout: 30000 });
  await shot('servers-editor-filled');
  // Done: the title bar's save button, pressed once the sheet took the last field.
  const line = page.getByText(/^shadowsocks=192\.0\.2\.77:8443/).first();
  // The success is told once the sheet has gone and the configuration is written and
  // read again: under load that takes longer than the sheet's own steps.
  await press('Save', line, { wait: 60000 });
  await shot('servers-added');
  step('server added');
  // The alert's button (its title reads the same).
  await press('Done', line, { state: 'hidden' });
  await exact('ss-page').waitFor({ timeout: 20000 });
  step('new server listed');

  // The policy's editor from its header's menu (a touch and hold past the icon side):
  // DIRECT added at the end of the members, then Done and the line told.
  const policyHeader = exact('Sel');
  // A touch held at (x, y) until the menu offers `item`, then let go; the menu settles.
  const holdForMenu = async (x, y, item) => {
    await page.mouse.move(x, y);
    await page.mouse.down();
    await exact(item).waitFor({ timeout: 20000 });
    await page.mouse.up();
    await still(page);
  };
  // The policy header's `item`, tapped until `arrived` shows.
  const policyHeaderItem = async (item, arrived) => {
    await scrollUntilShown(page, policyHeader, { bottom: 200 });
    const box = await policyHeader.boundingBox();
    await holdForMenu(Math.min(box.x + 140, 300), box.y + box.height / 2, item);
    await tapUntil(page, exact(item), arrived, { onItsWay: async () => false });
  };
  await policyHeaderItem('Edit', exact('To add'));
  // The sheet is up once its save button stands on the page.
  for (let i = 0; i < 200 && !(await shownControl('Save')); i++) await page.waitForTimeout(100);
  await shot('servers-policy-editor');
  // DIRECT is offered below "To add"; a press moves it up among the members.
  const directAdded = () => page.evaluate(() => {
    const top = (t) => [...document.querySelectorAll('.t')]
      .filter((e) => e.textContent.trim() === t && e.getClientRects().length)
      .map((e) => e.getBoundingClientRect().top)[0];
    const direct = top('DIRECT');
    const toAdd = top('To add');
    return direct !== undefined && toAdd !== undefined && direct < toAdd;
  });
  for (let attempt = 0; attempt < 3 && !(await directAdded()); attempt++) {
    await page.getByRole('button', { name: 'DIRECT', exact: true }).last().focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => {
      const top = (t) => [...document.querySelectorAll('.t')]
        .filter((e) => e.textContent.trim() === t && e.getClientRects().length)
        .map((e) => e.getBoundingClientRect().top)[0];
      const direct = top('DIRECT');
      const toAdd = top('To add');
      return direct !== undefined && toAdd !== undefined && direct < toAdd;
    }, null, { timeout: 10000, polling: 100 }).catch(() => {});
  }
  if (!(await directAdded())) throw new Error('DIRECT was not added to the members');
  await shot('servers-policy-edited');
  // Done: the save button; the line is told by the list once the editor closed.
  const policyLine = page.getByText(/^static=Sel, /).first();
  await press('Save', policyLine, { wait: 20000 });
  findings.policyLine = (await policyLine.textContent()).trim();
  await shot('servers-policy-saved');
  await press('Done', policyLine, { state: 'hidden' });
  await exact('To add').waitFor({ state: 'hidden', timeout: 20000 });
  await shot('servers-policy-closed');
  step('policy edited');

  // The policy's colour from its header's menu: a swatch tapped is the policy's colour
  // at once and is shown chosen (a little larger) while the picker stays; then closed.
  const swatch = page.locator('[aria-label="Colour 12"]:visible').last();
  await policyHeaderItem('Colour', swatch);
  const chosen = () => swatch.evaluate((e) => {
    for (let n = e; n; n = n.parentElement) if (/matrix\(1\.1/.test(getComputedStyle(n).transform)) return true;
    return false;
  }).catch(() => false);
  for (let attempt = 0; attempt < 3 && !(await chosen()); attempt++) {
    await tapUntil(page, swatch, swatch, { tries: 1 });
    for (let i = 0; i < 100 && !(await chosen()); i++) await page.waitForTimeout(100);
  }
  findings.swatchChosen = await chosen();
  await shot('servers-colour-picker');
  await press('left arrow', swatch, { state: 'hidden', wait: 20000 });
  step('policy colour picked');

  // The policy's icon from the same menu: the symbol picker closes after the one symbol
  // tapped, which the policy's line then names (the test reads it).
  const symbol = page.locator('[aria-label="arrow.clockwise.icloud"]:visible').last();
  await policyHeaderItem('Image', symbol);
  await shot('servers-icon-picker');
  for (let attempt = 0; attempt < 3 && (await symbol.isVisible()); attempt++) {
    await tapUntil(page, symbol, symbol, { tries: 1 }).catch(() => {});
    await symbol.waitFor({ state: 'hidden', timeout: 10000 }).catch(() => {});
  }
  if (await symbol.isVisible()) throw new Error('the symbol picker stays after a pick');
  step('policy icon picked');

  // A member's row has a menu of its own: its fold folds the policy. The policy's lowest
  // row is scrolled clear of the tool bar first.
  await scrollUntilShown(page, policyHeader, { top: 150, bottom: 200 });
  for (let i = 0; i < 20; i++) {
    const spot = await lowest('ss-two');
    if (spot && spot.y + 30 < (await barTop())) break;
    await page.mouse.move(195, 500);
    await page.mouse.wheel(0, 80);
    await page.waitForTimeout(400);
  }
  const member = await lowest('ss-two');
  if (!member) throw new Error('no policy row ss-two');
  await holdForMenu(member.x, member.y, 'Fold');
  await shot('servers-member-menu');
  // Tapped again only while the menu still stands (a tap during its animation lands nowhere).
  const rowsBefore = await rowsOf('ss-two');
  for (let attempt = 0; attempt < 3 && (await rowsOf('ss-two')) >= rowsBefore; attempt++) {
    if (await exact('Fold').isVisible()) await tapUntil(page, exact('Fold'), page.locator('body'), { tries: 1 });
    await page.waitForFunction(([t, n]) => [...document.querySelectorAll('.t')]
      .filter((e) => e.textContent.trim() === t && e.getClientRects().length).length < n,
    ['ss-two', rowsBefore], { timeout: 10000, polling: 100 }).catch(() => {});
  }
  if ((await rowsOf('ss-two')) >= rowsBefore) throw new Error("the member's menu did not fold the policy");
  step('member menu folded the policy');

  // A new policy from the policies' title: the editor of tag patterns; a pattern that
  // does not compile is refused at Done; its switch leads to the editor of named members.
  const newPolicy = exact('New policy');
  await scrollUntilShown(page, newPolicy, { top: 150, bottom: 200 });
  await tapUntil(page, newPolicy, exact('Matched servers'), { onItsWay: async () => false });
  for (let i = 0; i < 200 && !(await shownControl('Save')); i++) await page.waitForTimeout(100);
  await type('MY-POLICY', 'Fast');
  await type('^CN', '(');
  await shot('servers-pattern-editor');
  // The alert's message may wrap: found by its words.
  const refused = page.getByText(/resource tag pattern is not a valid/).first();
  await press('Save', refused, { wait: 20000 });
  await shot('servers-pattern-refused');
  await press('Done', refused, { state: 'hidden' });
  await press('Name the members one by one', exact('To add'), { wait: 20000 });
  await shot('servers-pattern-switched');
  await press('Close', exact('To add'), { state: 'hidden', wait: 20000 });
  step('new policy editors');

  // The live routes from the top header's menu (a touch and hold on "PROXY"): the
  // proxy's and each routed policy's, the static policy's naming its chosen member.
  // Other panels of the strip list "PROXY" too, beside the page: the one on the page,
  // once it stands still after the list went back to its top.
  const { width: pageWidth, height: pageHeight } = page.viewportSize();
  await page.mouse.move(pageWidth / 2, pageHeight / 2);
  for (let i = 0; i < 12; i++) {
    await page.mouse.wheel(0, -400);
    await page.waitForTimeout(100);
  }
  const standingBox = async (text) => {
    const all = page.getByText(text, { exact: true });
    for (let i = 0; i < (await all.count()); i++) {
      const box = await all.nth(i).boundingBox().catch(() => null);
      if (box && box.x >= 0 && box.x + box.width <= pageWidth && box.y > 0 && box.y < pageHeight) return box;
    }
    return null;
  };
  let topBox = null;
  for (let i = 0; i < 200 && !topBox; i++) {
    const before = await standingBox('PROXY');
    await page.waitForTimeout(300);
    const after = await standingBox('PROXY');
    if (before && after && before.y === after.y) topBox = after;
  }
  if (!topBox) throw new Error('no PROXY header stands on the page');
  await holdForMenu(topBox.x + topBox.width / 2, topBox.y + topBox.height / 2, 'Policy Route');
  await tapUntil(page, exact('Policy Route'), page.getByText(/^(BUILT-IN|SEL)$/).first(),
    { onItsWay: async () => false });
  findings.routeShown = await exact('SS-TWO').waitFor({ timeout: 20000 }).then(() => true, () => false);
  await shot('servers-policy-status');
  step('policy status');
  // A route's row opens its policy's own screen: the policy alone with its members (the
  // built-in ones upper-cased).
  // The own screen is up when its member rows are the topmost thing where they stand:
  // the screen beneath may keep its own texts or leave the page, so a count cannot tell.
  const ownShown = () => page.waitForFunction(() => ['ss-one', 'DIRECT'].every((text) =>
    [...document.querySelectorAll('.t')].some((e) => {
      if (e.textContent.trim() !== text) return false;
      return e.getBoundingClientRect().height > 0 && window.plmOnTop(e);
    })), null, { timeout: 10000, polling: 100 }).then(() => true, () => false);
  for (let attempt = 1; ; attempt++) {
    const row = await standingBox('SEL');
    if (row) await page.mouse.click(row.x + row.width / 2, row.y + row.height / 2);
    if (await ownShown()) break;
    if (attempt === 3) throw new Error('no own screen of Sel after a tap on its route');
  }
  await shot('servers-policy-own');
  step('policy own screen');
  // The back button is not taken while the screen still slides in.
  await still(page);
  // Back on the status panel once the own screen's "DIRECT" row is no longer on top (the
  // panel shows no such route; it draws "ss-one" in capitals, the same text): the panel's
  // "SEL" stands beneath the whole time, and the list beneath keeps its rows, so neither
  // can tell whether the press was taken.
  const ownGone = {
    waitFor: ({ timeout }) => page.waitForFunction(() => ![...document.querySelectorAll('.t')].some((e) =>
      e.textContent.trim() === 'DIRECT' && e.getBoundingClientRect().height > 0 && window.plmOnTop(e)),
    null, { timeout, polling: 100 }),
  };
  const ownBack = await press('left arrow', ownGone, { wait: 15000 });
  // The status panel's back button stands where the own screen's did, and the application
  // takes no press until the own screen has left: it has once its own button is gone or
  // no longer on top.
  await page.waitForFunction((id) => {
    const e = document.querySelector(`[data-id="${id}"]`);
    return !(e && window.plmOnTop(e));
  }, ownBack, { timeout: 30000, polling: 100 });
  await still(page);
  await press('left arrow', exact('Policy Route'), { state: 'hidden' });

  // The page lays the screens out for its size when it loads.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.reload();
  await exact('ss-page').waitFor({ timeout: 30000 });
  await shot('servers-desktop');
  step('desktop width');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/servers-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
