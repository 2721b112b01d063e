'use strict';
// Shared helpers of the pages. Data goes into the page as text only.
const K = {
  el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  },
  param(name) { return new URLSearchParams(location.search).get(name); },
  async json(url) {
    const r = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
    if (r.status === 401) { location.href = '/login'; throw new Error('login needed'); }
    if (!r.ok) throw new Error((await r.text()).trim() || r.statusText);
    return r.json();
  },
  message(text) {
    const m = document.getElementById('message');
    if (!m) return;
    m.textContent = text || '';
    m.hidden = !text;
  },
  // A number to the decimals its record gives (two when the answer says
  // none); a flag as yes or no.
  value(r) {
    if (r.value === true || r.value === false) return r.value ? 'yes' : 'no';
    if (typeof r.value === 'string') return r.value;
    const digits = Number.isInteger(r.precision) ? r.precision : 2;
    const v = (r.value === null || r.value === undefined) ? '-' : Number(r.value).toLocaleString(undefined,
      { minimumFractionDigits: Number.isInteger(r.precision) ? digits : 0, maximumFractionDigits: digits });
    return r.unit ? v + ' ' + r.unit : v;
  },
  // The device as its records show it: "FLEXmax A".
  title(d) { return (d.model || d.kind.toUpperCase()) + ' ' + d.address; },
  withUnit(label, unit) { return label + (unit ? ' (' + unit + ')' : ''); },
  pad(n) { return String(n).padStart(2, '0'); },
  isoDate(d) { return d.getFullYear() + '-' + K.pad(d.getMonth() + 1) + '-' + K.pad(d.getDate()); },
  colors: ['#3b7dd8', '#d8743b', '#2e9e5b', '#9b59b6', '#c0392b', '#7f8c8d'],
  // Our own legend, built as elements: dygraphs' legend writes HTML with
  // style attributes, which the page's policy refuses.
  legend(div, labels, time, points) {
    div.replaceChildren();
    if (time !== undefined) div.append(K.el('b', null, new Date(time).toLocaleTimeString()));
    labels.forEach((label, i) => {
      const p = points && points.find(q => q.name === label);
      if (points && !p) return;
      div.append(K.el('span', 'k-s' + (i % 6),
        p ? label + ': ' + Number(p.yval).toLocaleString(undefined, { maximumFractionDigits: 2 }) : label));
    });
  },
  // A day's series as charts, one a unit (state of charge, volts and amps
  // each on an axis of its own), stacked on one time axis: each has its
  // readout on hover, and a zoom in one (drag; double-click to undo) is
  // the zoom of all. The group answers as one chart does.
  chart(div, legend, day, old) {
    if (old) old.destroy();
    if (legend) legend.replaceChildren();
    const series = day.series.filter(s => s.points.length > 0);
    div.className = 'chart';
    if (series.length === 0) { div.textContent = 'No points for ' + day.date + '.'; return null; }
    div.replaceChildren();
    div.className = 'charts';
    const [y, m, d] = day.date.split('-').map(Number);
    const midnight = new Date(y, m - 1, d || 1).getTime();
    if (Dygraph.Plugins && Dygraph.Plugins.Legend)
      Dygraph.PLUGINS = Dygraph.PLUGINS.filter(p => p !== Dygraph.Plugins.Legend);
    const css = getComputedStyle(document.documentElement);
    const line = css.getPropertyValue('--line').trim() || '#ccc';
    const units = [...new Set(series.map(s => s.unit))];
    const graphs = [];
    let syncing = false;
    units.forEach(unit => {
      const group = series.filter(s => s.unit === unit);
      const times = new Map();
      group.forEach((s, i) => s.points.forEach(([t, v]) => {
        if (!times.has(t)) times.set(t, new Array(group.length).fill(null));
        times.get(t)[i] = v;
      }));
      const rows = [...times.keys()].sort((a, b) => a - b)
        .map(t => [new Date(midnight + t * 1000), ...times.get(t)]);
      const labels = group.map(s => K.withUnit(s.label, s.unit));
      const colors = group.map(s => K.colors[series.indexOf(s) % K.colors.length]);
      const box = K.el('div', 'chart-box');
      const plot = K.el('div', 'chart');
      plot.dataset.unit = unit;
      const readout = K.el('div', 'legend');
      box.append(plot, readout);
      div.append(box);
      const show = (x, points) => {
        readout.replaceChildren();
        if (x !== undefined) readout.append(K.el('b', null, new Date(x).toLocaleTimeString()));
        labels.forEach((label, i) => {
          const p = points && points.find(q => q.name === label);
          if (points && !p) return;
          readout.append(K.el('span', 'k-s' + ((series.indexOf(group[i])) % 6),
            p ? label + ': ' + Number(p.yval).toLocaleString(undefined, { maximumFractionDigits: 2 }) : label));
        });
      };
      show();
      graphs.push(new Dygraph(plot, rows, {
        labels: ['Time', ...labels], colors, connectSeparatedPoints: true, ylabel: unit || '',
        gridLineColor: line, axisLineColor: line,
        highlightCallback: (e, x, points) => show(x, points),
        unhighlightCallback: () => show(),
        drawCallback: (g, initial) => {
          if (initial || syncing || graphs.length < 2) return;
          syncing = true;
          const range = g.isZoomed('x') ? g.xAxisRange() : null;
          graphs.forEach(o => { if (o !== g) o.updateOptions({ dateWindow: range }); });
          syncing = false;
        },
        showRangeSelector: false, animatedZooms: false, labelsKMB: true,
      }));
    });
    return {
      graphs,
      destroy() { graphs.forEach(g => g.destroy()); },
      isZoomed(axis) { return graphs.some(g => g.isZoomed(axis)); },
      xAxisRange() { return graphs[0].xAxisRange(); },
      updateOptions(o) { syncing = true; graphs.forEach(g => g.updateOptions(o)); syncing = false; },
    };
  },
  // A table of a head row and rows of cells; a cell is a text, or
  // { text, value (for the CSV), href, bar (0..1) }.
  table(id, head, rows, empty) {
    const t = document.getElementById(id);
    t.tHead.replaceChildren();
    t.tBodies[0].replaceChildren();
    const hr = K.el('tr');
    // A head cell of links or bars is not the CSV's: { text, nocsv: true }.
    head.forEach(h => {
      const o = typeof h === 'object' ? h : { text: h, nocsv: h === '' };
      hr.append(K.el('th', o.nocsv ? 'nocsv' : null, o.text));
    });
    t.tHead.append(hr);
    if (!rows.length) {
      const tr = K.el('tr', 'empty');
      const td = K.el('td', null, empty || 'No entries.');
      td.colSpan = head.length;
      tr.append(td);
      t.tBodies[0].append(tr);
    }
    rows.forEach(r => {
      const tr = K.el('tr');
      r.forEach(c => {
        const td = K.el('td');
        const cell = typeof c === 'object' && c !== null ? c : { text: c };
        if (cell.links) {
          cell.links.forEach(l => {
            const a = K.el('a', 'cell-link', l.text);
            a.href = l.href;
            td.append(a);
          });
          td.classList.add('nocsv');
        } else if (cell.href) {
          const a = K.el('a', null, cell.text);
          a.href = cell.href;
          td.append(a);
        } else if (cell.bar !== undefined) {
          const bar = K.el('span', 'bar');
          // Its width through the style object, which the policy allows.
          bar.style.width = Math.round(120 * Math.max(0, cell.bar)) + 'px';
          td.append(bar);
          td.classList.add('nocsv');
        } else td.textContent = cell.text === null || cell.text === undefined ? '-' : cell.text;
        if (cell.value !== undefined) td.dataset.value = cell.value === null ? '' : String(cell.value);
        tr.append(td);
      });
      t.tBodies[0].append(tr);
    });
  },
  // Vertical bars of values, each with its label under it.
  bars(id, items) {
    const box = document.getElementById(id);
    const max = Math.max(1e-9, ...items.map(i => i.value || 0));
    box.replaceChildren(...items.map(i => {
      const col = K.el('div', 'day');
      col.dataset.period = i.period;
      const bars = K.el('div', 'bars');
      const bar = K.el('span', 'vbar prod');
      bar.style.height = Math.round(100 * (i.value || 0) / max) + '%';
      bar.title = i.label + ': ' + (i.value === null ? '-' : i.value.toFixed(2) + ' kWh');
      bars.append(bar);
      col.append(bars, K.el('span', 'day-label', i.label),
        K.el('span', 'day-value', i.value === null ? '' : i.value.toFixed(0)));
      return col;
    }));
  },
  // A table's cells as CSV (a number as its cell's data-value holds it,
  // not as shown), behind a download link before it.
  csv(id, name) {
    const t = document.getElementById(id);
    let a = document.getElementById(id + '-csv');
    if (!a) {
      a = K.el('a', 'csv', 'Download CSV');
      a.id = id + '-csv';
      (t.closest('.scroll') || t).before(a);
    }
    const cell = c => {
      const text = c.dataset.value !== undefined ? c.dataset.value : c.textContent.trim();
      return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
    };
    const lines = [...t.rows].filter(r => !r.classList.contains('empty'))
      .map(r => [...r.cells].filter(c => !c.classList.contains('nocsv')).map(cell).join(','));
    a.href = 'data:text/csv;charset=utf-8,' + encodeURIComponent(lines.join('\r\n') + '\r\n');
    a.download = name + '.csv';
    a.hidden = lines.length < 2;
    return a;
  },
  // A day's series as CSV: a row a moment (HH:MM:SS of the day), a column a
  // series with its unit, the values as the answer gives them.
  seriesCsv(day) {
    const series = day.series.filter(s => s.points.length > 0);
    const rows = new Map();
    series.forEach((s, i) => s.points.forEach(([t, v]) => {
      if (!rows.has(t)) rows.set(t, new Array(series.length).fill(''));
      rows.get(t)[i] = v === null ? '' : String(v);
    }));
    const quote = t => /[",\r\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
    const clock = t => [Math.floor(t / 3600), Math.floor(t / 60) % 60, Math.floor(t) % 60].map(K.pad).join(':');
    const lines = [['Time', ...series.map(s => s.label + (s.unit ? ' (' + s.unit + ')' : ''))].map(quote).join(',')];
    [...rows.keys()].sort((a, b) => a - b).forEach(t => lines.push([clock(t), ...rows.get(t)].join(',')));
    return lines;
  },
  // A form whose one field picks what to chart below it: the chart of
  // url(value), or the reason there is none in its place. With `csv`, a
  // "Download CSV" link of the charted values goes before the chart, named
  // csv(value).
  chartForm(form, input, chart, legend, url, picked, csv) {
    let graph = null;
    const div = document.getElementById(chart);
    let link = null;
    if (csv) {
      link = K.el('a', 'csv', 'Download CSV');
      link.id = chart + '-csv';
      link.hidden = true;
      div.before(link);
    }
    document.getElementById(form).addEventListener('submit', async ev => {
      ev.preventDefault();
      const value = document.getElementById(input).value;
      if (picked) picked(value);
      try {
        const day = await K.json(url(value));
        graph = K.chart(div, legend && document.getElementById(legend), day, graph);
        if (link) {
          const lines = K.seriesCsv(day);
          link.href = 'data:text/csv;charset=utf-8,' + encodeURIComponent(lines.join('\r\n') + '\r\n');
          link.download = csv(value) + '.csv';
          link.hidden = lines.length < 2;
        }
      } catch (e) {
        if (graph) { graph.destroy(); graph = null; }
        if (link) link.hidden = true;
        div.textContent = e.message;
      }
    });
  },
};
