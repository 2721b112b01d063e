'use strict';
// Last 30 days (table with bars), month energies, the average day of a month.
const address = K.param('address');
const base = '/api/devices/' + encodeURIComponent(address);
document.getElementById('title').textContent = 'History of ' + address;
document.getElementById('device-link').href = '/device.html?address=' + encodeURIComponent(address);

function table(id, rows, firstLabel) {
  const t = document.getElementById(id);
  const head = t.tHead, body = t.tBodies[0];
  head.replaceChildren(); body.replaceChildren();
  if (!rows.length) {
    const tr = K.el('tr');
    tr.append(K.el('td', null, 'No entries.'));
    body.append(tr);
    return;
  }
  const keys = rows[0].energies;
  const hr = K.el('tr');
  hr.append(K.el('th', null, firstLabel));
  keys.forEach(k => hr.append(K.el('th', null, K.withUnit(k.label, k.unit))));
  hr.append(K.el('th', null, ''));
  head.append(hr);
  const max = Math.max(1e-9, ...rows.map(r => r.energies.length ? Math.abs(r.energies[0].value) : 0));
  rows.forEach(r => {
    const tr = K.el('tr');
    tr.append(K.el('td', null, r.period));
    r.energies.forEach(e => tr.append(K.el('td', null, K.value({ value: e.value }))));
    const bar = K.el('span', 'bar');
    const first = r.energies.length ? Math.abs(r.energies[0].value) : 0;
    // The bar's width is set through the style object, which the page's
    // policy allows (no inline style attribute).
    bar.style.width = Math.round(120 * first / max) + 'px';
    const cell = K.el('td');
    cell.append(bar);
    tr.append(cell);
    body.append(tr);
  });
}

async function load() {
  try {
    table('days', await K.json(base + '/days'), 'Day');
    table('months', await K.json(base + '/months'), 'Month');
    K.message('');
  } catch (e) { K.message(e.message); }
}

K.chartForm('average-form', 'average-month', 'average-chart', 'average-legend',
  month => base + '/average?month=' + encodeURIComponent(month));
const now = new Date();
document.getElementById('average-month').value = now.getFullYear() + '-' + K.pad(now.getMonth() + 1);
load();
