// What only the real window shows of the pages' looks: labels that keep to one line, cut texts
// whole on hover, the keyboard's focus ring, the announcement's Markdown and the log fonts.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { sleep, waitFor } from './harness.mjs';
import { movePointerAway, openPage, showTheme, signIn } from './pages-helpers.mjs';
import { clickWhenStill, startWithService, untilStill } from './steps.mjs';

const NODE = '#7 香港 1 号 BGP 多线 高速 节点（备用线路，仅限内测用户使用）';
const LONG = 'a-remote-host-name-long-enough-to-be-cut-on-the-card.nodes.example.com:20001';

// WCAG contrast of two CSS colours, the second taken as opaque.
const CONTRAST = `const lum = (c) => { const [r, g, b] = c.match(/[\\d.]+/g).slice(0, 3).map((v) => { const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const ratio = (a, b) => { const [h, l] = [lum(a), lum(b)].sort((x, y) => y - x); return (h + 0.05) / (l + 0.05); };`;

async function pointAt(app, css) {
  const at = await app.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.left + Math.min(r.width / 2, 40)), Math.round(r.top + r.height / 2)]`, [css]);
  await fetch(app.base + app.route('/actions'), {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: at[0], y: at[1], origin: 'viewport' }] }] }),
  });
}

async function chooseMenuEntry(app, entry) {
  await clickWhenStill(app, '[data-test=tunnel-card-1] [data-test=tunnel-menu]');
  await waitFor(`the entry ${entry}`, () => app.execute(`const o = [...document.querySelectorAll('.n-dropdown-option')]
    .find((e) => e.textContent.trim() === arguments[0]); if (o && o.getBoundingClientRect().height > 0) {
    o.querySelector('.n-dropdown-option-body').click(); return true; } return false;`, [entry]));
}

// A Tab from the X server's keyboard: keys sent through the driver do not count as the
// user's for :focus-visible.
async function pressTab(app) {
  const windows = execFileSync('xdotool', ['search', '--onlyvisible', '--class', '.']).toString().trim().split('\n');
  execFileSync('xdotool', ['windowfocus', '--sync', windows.at(-1)]);
  execFileSync('xdotool', ['key', 'Tab']);
}

test('looks: one-line labels, whole texts on hover, the focus ring, Markdown and the log fonts', async (t) => {
  const { app, service } = await startWithService(t);
  await service.setTunnels([{ id: 1, proxyName: 'web', proxyType: 'http', connectAddress: LONG, remotePort: 8080,
    domain: '["web.example.com"]', localIp: '192.168.100.200', nid: 7, friendlyNode: NODE }]);
  await service.setHelpInfo({ qel_announce: '| 节点 | 状态 |\n|---|---|\n| 香港 | 正常 |\n\n用 `frpc -v` 查看版本。\n\n> 维护期间请耐心等待。' });
  await signIn(app);

  await app.atWindowSize({ width: 800, height: 560 }, async () => {
    for (const scheme of ['light', 'dark']) {
      await openPage(app, 'proxylist', 'ProxyList');
      await showTheme(app, scheme);
      await app.element('[data-test=tunnel-card-1]');
      await untilStill(app);

      // The remote address is cut on the card and shown whole on hover.
      const remote = '[data-test=tunnel-card-1] .tunnel-line:nth-child(3) .value';
      assert.ok(await app.execute(`const e = document.querySelector(arguments[0]); return e.scrollWidth > e.clientWidth`, [remote]),
        'the address is cut');
      await pointAt(app, remote);
      await waitFor('the whole address on hover', () =>
        app.execute(`return [...document.querySelectorAll('.n-tooltip, .n-popover')].some((p) => p.textContent.trim() === arguments[0])`, [LONG]));
      await movePointerAway(app);

      // Details: every label on one line, the node's number once.
      await chooseMenuEntry(app, '详情');
      await app.element('[data-test=tunnel-info]');
      await untilStill(app);
      const labels = await app.execute(`return [...document.querySelectorAll('[data-test=tunnel-info] .n-descriptions-table-header')]
        .map((e) => { const r = document.createRange(); r.selectNodeContents(e); return [e.textContent.trim(), r.getClientRects().length]; })`);
      for (const [text, lines] of labels) assert.equal(lines, 1, `label ${text} on ${lines} lines`);
      const node = await app.execute(`const h = [...document.querySelectorAll('[data-test=tunnel-info] .n-descriptions-table-header')]
        .find((e) => e.textContent.trim() === '节点'); return h.nextElementSibling.textContent.trim()`);
      assert.equal(node, NODE);
      await app.execute(`document.querySelector('.n-dialog__close, .n-base-close')?.click()`);
      await waitFor('the details to close', () => app.execute(`return !document.querySelector('[data-test=tunnel-info]')`));

      // The focus ring of a side menu item reached with Tab stands out from the side bar.
      await app.execute(`document.querySelector('[data-test=menu-home]').closest('.n-menu-item').previousElementSibling?.focus();
        document.activeElement?.blur(); document.querySelector('[data-test=title-bar] button:last-child').focus()`);
      let focused = '';
      const seen = [];
      for (let i = 0; i < 6 && !focused.startsWith('menu'); i++) {
        await pressTab(app);
        await sleep(100);
        focused = await app.execute(`const e = document.activeElement; return e.classList.contains('n-menu-item') ? 'menu ' + e.textContent.trim() : e.tagName + ' ' + (e.dataset?.test ?? '')`);
        seen.push(focused);
      }
      assert.match(focused, /^menu /, `Tab reaches the side menu: ${seen.join(', ')}`);
      const ring = await app.execute(`${CONTRAST}
        const e = document.activeElement; const s = getComputedStyle(e);
        const dark = document.documentElement.classList.contains('actual-dark');
        return { fv: e.matches(':focus-visible'), cls: e.className, style: s.outlineStyle, width: parseFloat(s.outlineWidth), ratio: ratio(s.outlineColor, dark ? 'rgb(30,30,30)' : 'rgb(250,250,250)') }`);
      assert.equal(ring.style, 'solid', JSON.stringify(ring));
      assert.ok(ring.width >= 2 && ring.ratio >= 3, `focus ring ${JSON.stringify(ring)}`);

      // The announcement's table, inline code and quote are styled and readable.
      await openPage(app, 'home', 'Home');
      await waitFor('the announcement table', () => app.execute(`return !!document.querySelector('[data-test=home-announcement-body] td')`));
      const md = await app.execute(`${CONTRAST}
        const body = document.querySelector('[data-test=home-announcement-body]');
        const td = getComputedStyle(body.querySelector('td')); const code = getComputedStyle(body.querySelector('p code'));
        const quote = getComputedStyle(body.querySelector('blockquote'));
        const dark = document.documentElement.classList.contains('actual-dark');
        return { border: td.borderTopStyle, pad: parseFloat(td.paddingLeft), codeBg: code.backgroundColor, codeFont: code.fontFamily,
          quote: parseFloat(quote.borderLeftWidth), text: ratio(getComputedStyle(body.querySelector('td')).color, dark ? 'rgb(30,30,30)' : 'rgb(250,250,250)') }`);
      assert.equal(md.border, 'solid');
      assert.ok(md.pad >= 6 && md.quote >= 2 && md.text >= 4.5, JSON.stringify(md));
      assert.notEqual(md.codeBg, 'rgba(0, 0, 0, 0)');
      assert.match(md.codeFont, /mono/i);
    }
  });

  // The settings page's run log uses the logs page's font.
  await openPage(app, 'frpc', 'FrpcManager');
  const logFont = await app.execute(`return getComputedStyle(document.querySelector('[data-test=log-view]')).fontFamily`);
  await openPage(app, 'settings', 'Settings');
  await app.click('[data-test=section-frpc] .n-collapse-item__header-main');
  await app.element('[data-test=run-log] .n-code');
  const runFont = await app.execute(`return getComputedStyle(document.querySelector('[data-test=run-log] .n-code')).fontFamily`);
  assert.equal(runFont, logFont);

  // The edit dialog: the type that cannot change is as strong as any other, and a form
  // taller than the dialog shows its scroll bar.
  await app.atWindowSize({ width: 800, height: 560 }, async () => {
    await openPage(app, 'proxylist', 'ProxyList');
    await chooseMenuEntry(app, '编辑');
    await app.element('[data-test=form-type]');
    await untilStill(app);
    await movePointerAway(app);
    await sleep(500);
    // Each type's text as shown: its colour over its own background, both faded by its opacity
    // onto the dialog.
    const types = await app.execute(`${CONTRAST}
      const rgba = (c) => { const v = c.match(/[\\d.]+/g).map(Number); return [v[0], v[1], v[2], v[3] ?? 1]; };
      const over = (fg, bg, a = 1) => { const f = rgba(fg), b = rgba(bg), k = f[3] * a; return 'rgb(' + [0, 1, 2].map((i) => f[i] * k + b[i] * (1 - k)).join(',') + ')'; };
      const dialog = over(getComputedStyle(document.querySelector('.n-dialog')).backgroundColor,
        document.documentElement.classList.contains('actual-dark') ? 'rgb(30,30,30)' : 'rgb(255,255,255)');
      return [...document.querySelectorAll('[data-test=form-type] .n-radio-button')].map((b) => {
        const s = getComputedStyle(b); const o = Number(s.opacity);
        const own = over(s.backgroundColor, dialog);
        return [b.classList.contains('n-radio-button--checked'), ratio(over(over(s.color, own), dialog, o), over(own, dialog, o))];
      })`);
    const chosen = types.find(([c]) => c).at(-1);
    for (const t of types) assert.ok(chosen >= t.at(-1), `the chosen type paler: ${JSON.stringify(types)}`);
    await app.click('[data-test=form-advanced] .n-collapse-item__header-main');
    await untilStill(app);
    await movePointerAway(app);
    await sleep(1500);
    const bar = await app.execute(`const c = document.querySelector('[data-test=tunnel-form] .n-scrollbar-container');
      const b = document.querySelector('[data-test=tunnel-form] .n-scrollbar-rail--vertical .n-scrollbar-rail__scrollbar');
      return { overflows: c.scrollHeight > c.clientHeight + 1, shown: !!b && Number(getComputedStyle(b).opacity) > 0 }`);
    assert.deepEqual(bar, { overflows: true, shown: true });
  });
});
