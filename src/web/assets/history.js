'use strict';
// A device's last 30 days, its months and years from the month records, a
// year's production by month, and the average day of a month. A day opens
// its chart; every table downloads as CSV.
const address = K.param('address');
const base = '/api/devices/' + encodeURIComponent(address);
const safe = address === ':' ? 'colon' : address;
document.getElementById('title').textContent = 'History of ' + address;
document.getElementById('device-link').href = '/device.html?address=' + encodeURIComponent(address);

const fmt = v => K.value({ value: v });

// A table of energy rows: the period (a day links to its chart), the
// values, a bar of the first. A column is a value some row has (an
// inverter's import and export are not in the days closed without them);
// a row without it has an empty cell there.
function energies(id, rows, firstLabel, dayLinks) {
  const keys = [];
  rows.forEach(r => r.energies.forEach(e => {
    if (!keys.some(k => k.key === e.key)) keys.push(e);
  }));
  const max = Math.max(1e-9, ...rows.map(r => r.energies.length ? Math.abs(r.energies[0].value) : 0));
  K.table(id, [firstLabel, ...keys.map(k => K.withUnit(k.label, k.unit)), ''], rows.map(r => [
    dayLinks ? { text: r.period, value: r.period,
      href: '/device.html?address=' + encodeURIComponent(address) + '&date=' + r.period } : r.period,
    ...keys.map(k => {
      const e = r.energies.find(x => x.key === k.key);
      return e ? { text: fmt(e.value), value: e.value } : { text: null, value: null };
    }),
    { bar: r.energies.length ? Math.abs(r.energies[0].value) / max : 0 },
  ]));
  K.csv(id, safe + '-' + id);
}

// The month records summed by year; a year's months as bars.
function years(months) {
  const byYear = new Map();
  months.forEach(m => {
    const y = m.period.slice(0, 4);
    if (!byYear.has(y)) byYear.set(y, { months: 0, sums: m.energies.map(() => 0), labels: m.energies });
    const entry = byYear.get(y);
    entry.months++;
    m.energies.forEach((e, i) => {
      // Maxima are the year's highest, energies its sum.
      entry.sums[i] = e.unit === 'kWh' ? entry.sums[i] + e.value : Math.max(entry.sums[i], e.value);
    });
  });
  const list = [...byYear.entries()];
  const labels = list.length ? list[0][1].labels : [];
  K.table('years', ['Year', 'Months', ...labels.map(k => K.withUnit(k.label, k.unit))],
    list.map(([y, e]) => [y, { text: String(e.months), value: e.months },
      ...e.sums.map(v => ({ text: fmt(v), value: v }))]));
  K.csv('years', safe + '-years');
  const select = document.getElementById('year');
  const chosen = select.value;
  select.replaceChildren(...list.map(([y]) => K.el('option', null, y)));
  document.getElementById('year-form').hidden = list.length === 0;
  if (!list.length) return;
  select.value = chosen && byYear.has(chosen) ? chosen : list[list.length - 1][0];
  const draw = () => {
    const y = select.value;
    const key = months.length && months[0].energies.find(e => e.key === 'charger') ? 'charger' : null;
    K.bars('year-chart', Array.from({ length: 12 }, (_, i) => {
      const period = y + '-' + K.pad(i + 1);
      const m = months.find(x => x.period === period);
      const e = m && (key ? m.energies.find(x => x.key === key) : m.energies[0]);
      return { period, label: new Date(Number(y), i, 1).toLocaleDateString(undefined, { month: 'short' }),
        value: e ? e.value : null };
    }));
  };
  select.onchange = draw;
  draw();
}

async function load() {
  try {
    energies('days', await K.json(base + '/days'), 'Day', true);
    const months = await K.json(base + '/months');
    energies('months', months, 'Month', false);
    years(months);
    K.message('');
  } catch (e) { K.message(e.message); }
}

K.chartForm('average-form', 'average-month', 'average-chart', null,
  month => base + '/average?month=' + encodeURIComponent(month), null,
  month => 'average-day-' + safe + '-' + month);
const now = new Date();
document.getElementById('average-month').value = now.getFullYear() + '-' + K.pad(now.getMonth() + 1);
load();
