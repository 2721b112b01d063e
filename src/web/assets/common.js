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
  // A day's series as dygraphs rows: one time column, one column a series.
  chart(div, legend, day, old) {
    if (old) old.destroy();
    const series = day.series.filter(s => s.points.length > 0);
    if (series.length === 0) { div.textContent = 'No points for ' + day.date + '.'; return null; }
    div.textContent = '';
    const [y, m, d] = day.date.split('-').map(Number);
    const midnight = new Date(y, m - 1, d || 1).getTime();
    const times = new Map();
    series.forEach((s, i) => s.points.forEach(([t, v]) => {
      if (!times.has(t)) times.set(t, new Array(series.length).fill(null));
      times.get(t)[i] = v;
    }));
    const rows = [...times.keys()].sort((a, b) => a - b)
      .map(t => [new Date(midnight + t * 1000), ...times.get(t)]);
    if (Dygraph.Plugins && Dygraph.Plugins.Legend)
      Dygraph.PLUGINS = Dygraph.PLUGINS.filter(p => p !== Dygraph.Plugins.Legend);
    const labels = series.map(s => K.withUnit(s.label, s.unit));
    K.legend(legend, labels);
    return new Dygraph(div, rows, {
      labels: ['Time', ...labels], colors: K.colors, connectSeparatedPoints: true,
      highlightCallback: (e, x, points) => K.legend(legend, labels, x, points),
      unhighlightCallback: () => K.legend(legend, labels),
      showRangeSelector: false, animatedZooms: false, labelsKMB: true,
    });
  },
  // A form whose one field picks what to chart below it: the chart of
  // url(value), or the reason there is none in its place.
  chartForm(form, input, chart, legend, url, picked) {
    let graph = null;
    document.getElementById(form).addEventListener('submit', async ev => {
      ev.preventDefault();
      const value = document.getElementById(input).value;
      if (picked) picked(value);
      try {
        const day = await K.json(url(value));
        graph = K.chart(document.getElementById(chart), document.getElementById(legend), day, graph);
      } catch (e) {
        if (graph) { graph.destroy(); graph = null; }
        document.getElementById(chart).textContent = e.message;
      }
    });
  },
};
