'use strict';
// The whole system's history: production by month of a year, the years
// and months of the controllers' month records, the days of the devices'
// lists with a link to each device's chart of that day. Tables download as CSV.
const COLS = [
  ['production', 'Production'], ['consumption', 'Consumption'], ['gridImport', 'Grid import'],
  ['gridExport', 'Grid export'], ['gridNet', 'Grid net'], ['batteryCharge', 'Battery charge'],
  ['batteryDischarge', 'Battery discharge'],
];
const kwh = v => v === null ? '-' : v.toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
// The columns some row has.
const present = rows => COLS.filter(([key]) => rows.some(r => r[key] !== null));

function figures(id, rows, first, link) {
  const cols = present(rows);
  const max = Math.max(1e-9, ...rows.map(r => r.production || 0));
  K.table(id, [first, ...cols.map(([, label]) => label + ' (kWh)'), ...(link ? [{ text: 'Charts', nocsv: true }] : []), ''],
    rows.map(r => {
      const cells = [r.period, ...cols.map(([key]) => ({ text: kwh(r[key]), value: r[key] }))];
      if (link) cells.push(link(r));
      cells.push({ bar: (r.production || 0) / max });
      return cells;
    }));
  K.csv(id, 'system-' + id);
}

function years(months) {
  const byYear = new Map();
  months.forEach(m => {
    const y = m.period.slice(0, 4);
    const e = byYear.get(y) || { period: y, months: 0, production: null };
    e.months++;
    if (m.production !== null) e.production = (e.production || 0) + m.production;
    byYear.set(y, e);
  });
  const list = [...byYear.values()];
  K.table('years', ['Year', 'Months', 'Production (kWh)'],
    list.map(e => [e.period, { text: String(e.months), value: e.months },
      { text: kwh(e.production), value: e.production }]));
  K.csv('years', 'system-years');
  const select = document.getElementById('year');
  select.replaceChildren(...list.map(e => K.el('option', null, e.period)));
  document.getElementById('year-form').hidden = list.length === 0;
  if (!list.length) return;
  select.value = list[list.length - 1].period;
  const draw = () => K.bars('year-chart', Array.from({ length: 12 }, (_, i) => {
    const period = select.value + '-' + K.pad(i + 1);
    const m = months.find(x => x.period === period);
    return { period, label: new Date(Number(select.value), i, 1).toLocaleDateString(undefined, { month: 'short' }),
      value: m ? m.production : null };
  }));
  select.addEventListener('change', draw);
  draw();
}

async function load() {
  try {
    const [h, s] = await Promise.all([K.json('/api/system/history'), K.json('/api/devices')]);
    years(h.months);
    figures('months', [...h.months].reverse(), 'Month');
    // A day's charts: one link a device.
    const link = r => {
      const cell = { text: s.devices.map(d => d.address).join(' ') };
      cell.links = s.devices.map(d => ({ text: K.title(d),
        href: '/device.html?address=' + encodeURIComponent(d.address) + '&date=' + r.period }));
      return cell;
    };
    figures('days', h.days, 'Day', link);
    K.message(h.missing.length ? 'The lists of ' + h.missing.join(', ') + ' could not be read.' : '');
  } catch (e) { K.message(e.message); }
}
load();
