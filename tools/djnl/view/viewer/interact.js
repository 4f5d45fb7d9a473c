  /* The interaction: zoom, pan, keys, the picker, the overview, measuring and jumping, and the
     start of the page; window.djnlViewer, the hook by which a served page replaces its data. Part
     of the viewer script (see decode.js). */

  const g_dOverviewPx = 36;         // css px of the overview strip's height
  const g_dJumpWidth = 0.01;        // of the window's width: the widest view a jump leaves
  const g_dRangeDebounceMs = 150;   // quiet time after a view change before onRangeChange callbacks run

  // ---- interaction ------------------------------------------------------------------------------

  function zoomAt(t, factor) {
    setView(t - (t - state.min) * factor, t + (state.max - t) * factor);
  }

  function pan(fraction) {
    const d = (state.max - state.min) * fraction;
    setView(state.min + d, state.max + d);
  }

  function attach(u, laneIndex) {
    const over = u.over;
    over.addEventListener('mouseenter', () => { state.hovered = laneIndex; });
    over.addEventListener('mouseleave', () => {
      if (state.hovered === laneIndex) state.hovered = -1;
      hideTooltip();
      unfocus(u, laneIndex);
    });
    over.addEventListener('wheel', e => {
      e.preventDefault();
      const box = over.getBoundingClientRect();
      const t = u.posToVal(e.clientX - box.left, 'x');
      zoomAt(t, e.deltaY < 0 ? g_dWheelIn : 1 / g_dWheelIn);
    }, { passive: false });
    // Shift+drag pans; caught before uPlot's own mousedown starts a selection.
    over.addEventListener('mousedown', e => {
      if (!e.shiftKey || e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      dragView(e.clientX, over.clientWidth || 1, -1);
    }, true);
  }

  // Moves the view with the mouse from x0 on: sign -1 drags the data (a lane), +1 the view (overview).
  function dragView(x0, width, sign) {
    const a0 = state.min, b0 = state.max;
    const scale = sign < 0 ? (b0 - a0) : (state.hi - state.lo);
    const move = m => {
      const d = sign * (m.clientX - x0) / width * scale;
      setView(a0 + d, b0 + d);
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  }

  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target && /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName)) {
      if (e.key === 'Escape') e.target.blur();
      return;
    }
    const c = (state.min + state.max) / 2;
    switch (e.key) {
      case 'ArrowLeft': pan(-0.2); break;
      case 'ArrowRight': pan(0.2); break;
      case '+': case '=': zoomAt(c, g_dWheelIn); break;
      case '-': case '_': zoomAt(c, 1 / g_dWheelIn); break;
      case '0': case 'Home': setView(state.lo, state.hi); break;
      case 'y': toggleY(); break;
      case 'm': measure(); break;
      case 'g': document.getElementById('djnl-goto').focus(); break;
      case '?': toggleKeys(); break;
      case 'Escape': clearMeasure(); document.getElementById('djnl-keys').hidden = true; break;
      default: return;
    }
    e.preventDefault();
  }

  function onResize() {
    const width = plotWidth();
    for (const u of state.charts) u.setSize({ width, height: g_dLaneHeight });
    if (state.overviewBars) buildOverview(document.getElementById('djnl-overview-box'));
    update();
  }

  // ---- the range hook ---------------------------------------------------------------------------

  function rangeChanged() {
    if (state.rangeListeners.length === 0) return;
    clearTimeout(state.rangeTimer);
    state.rangeTimer = setTimeout(() => {
      const r = { ...visibleRange(), width: plotCss() };
      for (const fn of state.rangeListeners) {
        try { fn(r); } catch (e) { console.error(e); }
      }
    }, g_dRangeDebounceMs);
  }

  // The visible range, kept inside the window (the margins around it hold no events).
  function visibleRange() {
    return { from: Math.max(state.min, state.from), to: Math.min(state.max, state.to) };
  }

  // ---- measuring --------------------------------------------------------------------------------

  // m: the point the tooltip names becomes the first point of a measure, or, with one set, the
  // second: the bar says Δt and, between two values, Δvalue.
  function measure() {
    const p = state.point;
    const out = document.getElementById('djnl-measure');
    if (!p) {
      out.textContent = 'measure: hover over a point first, then press m';
      return;
    }
    const name = q => (q.index >= 0 ? 'event ' + q.index : 'bucket') + ' at ' + fmtNum(q.t) + ' s';
    if (!state.mark) {
      state.mark = p;
      out.textContent = 'measure from ' + name(p) + ': hover over the second point and press m';
      out.dataset.dt = '';
      return;
    }
    const a = state.mark;
    state.mark = null;
    const dt = p.t - a.t;
    const dv = Number.isNaN(a.v) || Number.isNaN(p.v) ? NaN : p.v - a.v;
    out.dataset.dt = String(dt);
    out.dataset.dv = Number.isNaN(dv) ? '' : String(dv);
    out.textContent = 'Δt = ' + fmtNum(dt) + ' s' + (Number.isNaN(dv) ? '' : ', Δvalue = ' + fmtNum(dv)) +
                      ' (' + name(a) + ' to ' + name(p) + ')';
  }

  function clearMeasure() {
    state.mark = null;
    const out = document.getElementById('djnl-measure');
    out.textContent = '';
    out.dataset.dt = '';
    out.dataset.dv = '';
  }

  // ---- jumping ----------------------------------------------------------------------------------

  // Centres the view on time t, at most g_dJumpWidth of the window wide.
  function centreOn(t) {
    const width = Math.min(state.max - state.min, (state.hi - state.lo) * g_dJumpWidth);
    setView(t - width / 2, t + width / 2);
  }

  // The go-to field: "#N" or "event N" jumps to event N (when the page holds it), a number of
  // seconds to that time. Returns what it did, as the field's status says it.
  function jump(text) {
    const s = String(text).trim();
    const ev = /^(?:#|event\s*)(\d+)$/i.exec(s);
    if (ev) {
      const n = Number(ev[1]);
      const all = raw();
      const j = lowerBound(all.cols.index, n - all.first);
      if (n < all.first || j >= all.n || all.first + all.cols.index[j] !== n || !Number.isFinite(all.cols.t[j])) {
        return 'event ' + n + ' is not on the page' + (all.n ? ' (it holds events ' + all.first + ' to ' +
               (all.first + all.cols.index[all.n - 1]) + ' of the window)' : '');
      }
      centreOn(all.cols.t[j]);
      return 'event ' + n + ' at ' + fmtNum(all.cols.t[j]) + ' s';
    }
    const t = Number(s.replace(/\s*s$/, ''));
    if (s === '' || !Number.isFinite(t)) return 'go to: a time in seconds (12.5) or an event (#245)';
    if (t < state.from || t > state.to) {
      return fmtNum(t) + ' s lies outside the window, ' + fmtNum(state.from) + ' s to ' + fmtNum(state.to) + ' s';
    }
    centreOn(t);
    return fmtNum(t) + ' s';
  }

  function gotoBox() {
    const form = el('form', { id: 'djnl-goto-form' });
    const input = el('input', { id: 'djnl-goto', type: 'text', size: '16', placeholder: 'go to: 12.5 or #245',
                                'aria-label': 'go to a time in seconds or an event index' });
    const status = el('span', { id: 'djnl-goto-status' });
    form.appendChild(input);
    form.appendChild(status);
    form.addEventListener('submit', e => {
      e.preventDefault();
      status.textContent = jump(input.value);
    });
    return form;
  }

  // ---- keys -------------------------------------------------------------------------------------

  const g_aKeys = [
    ['wheel, + / -', 'zoom in / out'],
    ['drag', 'zoom to the range'],
    ['shift+drag, ← / →', 'pan'],
    ['double-click, 0', 'the whole window'],
    ['overview: click or drag', 'move the view'],
    ['y', 'y scales: fit to view or whole log'],
    ['m', 'measure: first point, then second (Δt, Δvalue)'],
    ['g', 'go to a time or an event'],
    ['lane heading', 'collapse or expand the lane'],
    ['?', 'this list'],
    ['Esc', 'close this list, drop a measure'],
  ];

  function keysBox() {
    const box = el('div', { id: 'djnl-keys', role: 'dialog', 'aria-label': 'keys' });
    const table = el('table');
    for (const [k, v] of g_aKeys) {
      const tr = el('tr');
      tr.appendChild(el('th', {}, k));
      tr.appendChild(el('td', {}, v));
      table.appendChild(tr);
    }
    box.appendChild(table);
    box.hidden = true;
    box.addEventListener('click', () => { box.hidden = true; });
    return box;
  }

  function toggleKeys() {
    const box = document.getElementById('djnl-keys');
    box.hidden = !box.hidden;
  }

  // ---- overview ---------------------------------------------------------------------------------

  // True when data's first level is level 0 over the whole window: what the overview draws. A
  // served answer for a narrower view holds only the buckets of that view, so the overview keeps
  // the bars of the last data that held the whole window.
  function holdsWholeWindow(data) {
    if (data.levels.length === 0 || data.levels[0].buckets !== g_nLevel0Buckets) return false;
    const served = data.served;
    return !served || (served.from <= data.window.from && served.to >= data.window.to);
  }

  // The whole window's events per bucket of level 0 (all lanes), drawn once per data as bars
  // (square root of the count, so that a sparse stretch still shows); the view's rectangle on it.
  function overviewBars(width) {
    const canvas = document.createElement('canvas');
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(width * ratio));
    canvas.height = Math.round(g_dOverviewPx * ratio);
    const ctx = canvas.getContext('2d');
    if (state.data.levels.length === 0) return canvas;
    const lv = level(0);
    const n = g_nLevel0Buckets;  // what level 0 has by definition; indices beyond it are no buckets
    const counts = new Float64Array(n);
    for (const lane of lv.lanes) {
      const m = lane.marks;
      if (!m) continue;
      for (let j = 0; j < m.idx.length; ++j) {
        if (m.idx[j] < n) counts[m.idx[j]] += m.commands[j] + m.signals[j] + m.invalid[j];
      }
    }
    const top = Math.sqrt(Math.max(1, ...counts));
    ctx.fillStyle = '#7f96b8';
    const span = state.hi - state.lo;
    for (let k = 0; k < n; ++k) {
      if (counts[k] === 0) continue;
      const x0 = ((state.from + k * lv.bucket) - state.lo) / span * canvas.width;
      const x1 = ((state.from + (k + 1) * lv.bucket) - state.lo) / span * canvas.width;
      const h = Math.max(1, Math.sqrt(counts[k]) / top * (canvas.height - 2));
      ctx.fillRect(x0, canvas.height - h, Math.max(1, x1 - x0), h);
    }
    return canvas;
  }

  function drawOverview() {
    const canvas = document.getElementById('djnl-overview');
    if (!canvas || !state.overviewBars) return;
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(state.overviewBars, 0, 0);
    const span = state.hi - state.lo;
    const x0 = (state.min - state.lo) / span * canvas.width;
    const x1 = (state.max - state.lo) / span * canvas.width;
    ctx.fillStyle = 'rgba(31, 63, 143, 0.16)';
    ctx.strokeStyle = '#1f3f8f';
    ctx.lineWidth = 1;
    const w = Math.max(2, x1 - x0);
    ctx.fillRect(x0, 0, w, canvas.height);
    ctx.strokeRect(Math.round(x0) + 0.5, 0.5, Math.max(1, Math.round(w) - 1), canvas.height - 1);
    canvas.dataset.view = (x0 / canvas.width).toFixed(4) + ' ' + (x1 / canvas.width).toFixed(4);
  }

  function buildOverview(box) {
    box.textContent = '';
    const width = Math.max(100, box.clientWidth || plotWidth());
    const canvas = el('canvas', { id: 'djnl-overview', 'aria-label': 'overview of the whole window' });
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(g_dOverviewPx * ratio);
    canvas.style.width = width + 'px';
    canvas.style.height = g_dOverviewPx + 'px';
    box.appendChild(canvas);
    if (!state.overviewBars || holdsWholeWindow(state.data)) state.overviewBars = overviewBars(width);
    // A press outside the view's rectangle centres the view there; then the mouse moves it.
    canvas.addEventListener('mousedown', e => {
      if (e.button !== 0) return;
      e.preventDefault();
      const r = canvas.getBoundingClientRect();
      const t = state.lo + (e.clientX - r.left) / r.width * (state.hi - state.lo);
      if (t < state.min || t > state.max) {
        const half = (state.max - state.min) / 2;
        setView(t - half, t + half);
      }
      dragView(e.clientX, r.width, 1);
    });
    drawOverview();
  }

  // ---- picker and lanes -------------------------------------------------------------------------

  function laneName(lane) {
    return lane.device === g_nNoDevice ? 'no device' : 'device ' + lane.device;
  }

  // Lane l shown or left out, collapsed or not, as the sets say; a lane drawn again catches up.
  function applyLaneState(l) {
    const lane = state.data.lanes[l];
    const box = state.laneBoxes[l];
    if (!box) return;
    box.hidden = state.hiddenLanes.has(lane.device);
    box.classList.toggle('djnl-collapsed', state.collapsed.has(lane.device));
    box.querySelector('h2').setAttribute('aria-expanded', state.collapsed.has(lane.device) ? 'false' : 'true');
    showLane(l);
  }

  function toggleCollapsed(l) {
    const device = state.data.lanes[l].device;
    if (state.collapsed.has(device)) state.collapsed.delete(device); else state.collapsed.add(device);
    applyLaneState(l);
  }

  // A legend toggle or the picker switched series i of lane laneIndex (uPlot's index: 3 + the
  // series' position): the picker and state.hiddenSeries follow.
  function onSeriesShown(laneIndex, i, opts) {
    if (!opts || opts.show === undefined || i < 3) return;
    const lane = state.data.lanes[laneIndex];
    const s = lane.series[i - 3];
    if (!s) return;
    const key = seriesKey(lane.device, s.signal);
    if (opts.show) state.hiddenSeries.delete(key); else state.hiddenSeries.add(key);
    const box = document.querySelector('#djnl-picker input[data-series="' + key + '"]');
    if (box) box.checked = opts.show;
  }

  // What the page leaves out of the log, and the filter it was written with.
  function pickerNote(data) {
    const parts = [];
    const w = data.window || {};
    if (Array.isArray(w.signals) && w.signals.length) {
      parts.push('the data holds only signals ' + w.signals.join(', ') + ' (--signal)');
    }
    if (Array.isArray(w.devices) && w.devices.length) {
      parts.push('the data holds only devices ' + w.devices.join(', ') + ' (--device)');
    }
    const o = data.omitted || {};
    const left = [];
    if (o.signals > 0) left.push((o.signalsUncounted ? 'more than ' : '') + o.signals + ' signal ids');
    if (o.events > 0) left.push(o.events + ' events of devices beyond the ' + data.lanes.length + ' lanes');
    if (left.length) parts.push(left.join(' and ') + ' are not in the data: choose them with --signal or --device');
    return parts.join('; ');
  }

  function buildPicker(details, data) {
    details.textContent = '';
    const nSeries = data.lanes.reduce((n, l) => n + l.series.length, 0);
    details.appendChild(el('summary', {}, 'lanes and signals: ' + counted(data.lanes.length, 'device') + ', ' +
                                          counted(nSeries, 'signal')));
    const note = pickerNote(data);
    if (note) details.appendChild(el('p', { class: 'djnl-picker-note', 'data-field': 'filter' }, note));
    const search = el('input', { id: 'djnl-picker-search', type: 'search', placeholder: 'search by id',
                                 'aria-label': 'search devices and signals by id' });
    details.appendChild(search);
    const all = el('button', { type: 'button', 'data-action': 'all' }, 'show all');
    const none = el('button', { type: 'button', 'data-action': 'none' }, 'hide all');
    const fold = el('button', { type: 'button', 'data-action': 'collapse' }, 'collapse all');
    const unfold = el('button', { type: 'button', 'data-action': 'expand' }, 'expand all');
    for (const b of [all, none, fold, unfold]) details.appendChild(b);
    const list = el('ul', { class: 'djnl-picker-list' });
    data.lanes.forEach((lane, l) => {
      const li = el('li', { 'data-device': String(lane.device) });
      const dev = el('label');
      const box = el('input', { type: 'checkbox', 'data-lane': String(l) });
      box.checked = !state.hiddenLanes.has(lane.device);
      box.addEventListener('change', () => {
        if (box.checked) state.hiddenLanes.delete(lane.device); else state.hiddenLanes.add(lane.device);
        applyLaneState(l);
      });
      dev.appendChild(box);
      dev.appendChild(document.createTextNode(' ' + laneName(lane)));
      li.appendChild(dev);
      const ul = el('ul');
      lane.series.forEach((s, i) => {
        const key = seriesKey(lane.device, s.signal);
        const sl = el('li', { 'data-signal': String(s.signal) });
        const label = el('label');
        const sb = el('input', { type: 'checkbox', 'data-series': key });
        sb.checked = !state.hiddenSeries.has(key);
        sb.addEventListener('change', () => {
          const u = state.charts[l];
          if (u) u.setSeries(3 + i, { show: sb.checked });
        });
        label.appendChild(sb);
        label.appendChild(document.createTextNode(' signal ' + s.signal + ' (' + s.kind + ', ' + s.count + ')'));
        sl.appendChild(label);
        ul.appendChild(sl);
      });
      li.appendChild(ul);
      list.appendChild(li);
    });
    details.appendChild(list);
    // "12" finds device 12 and every signal 12; "12/3" signal 3 of device 12.
    search.addEventListener('input', () => {
      const q = search.value.trim();
      const [qd, qs] = q.includes('/') ? q.split('/').map(x => x.trim()) : [q, q];
      for (const li of list.children) {
        const devMatch = q === '' || li.dataset.device === qd;
        let any = false;
        for (const sl of li.querySelectorAll('li')) {
          const hit = q === '' || (q.includes('/') ? devMatch && (qs === '' || sl.dataset.signal === qs)
                                                   : devMatch || sl.dataset.signal === qs);
          sl.hidden = !hit;
          any = any || hit;
        }
        li.hidden = !(devMatch || any);
      }
    });
    const setAll = show => data.lanes.forEach((lane, l) => {
      if (show) state.hiddenLanes.delete(lane.device); else state.hiddenLanes.add(lane.device);
      list.querySelector('input[data-lane="' + l + '"]').checked = show;
      applyLaneState(l);
    });
    all.addEventListener('click', () => setAll(true));
    none.addEventListener('click', () => setAll(false));
    const foldAll = collapse => data.lanes.forEach((lane, l) => {
      if (collapse) state.collapsed.add(lane.device); else state.collapsed.delete(lane.device);
      applyLaneState(l);
    });
    fold.addEventListener('click', () => foldAll(true));
    unfold.addEventListener('click', () => foldAll(false));
  }

  // ---- start ------------------------------------------------------------------------------------

  function checked(data) {
    if (!data || data.format !== 'djnl-view') throw new Error('djnl view: the page holds no djnl-view data');
    if (data.version !== 1) throw new Error('djnl view: data version ' + data.version + ', this viewer reads version 1');
    data.info = data.info || {};
    data.status = data.status || { sound: true, message: '', soundEvents: data.info.events };
    data.lanes = Array.isArray(data.lanes) ? data.lanes : [];
    for (const lane of data.lanes) lane.series = Array.isArray(lane.series) ? lane.series : [];
    data.levels = Array.isArray(data.levels) ? data.levels : [];
    data.raw = data.raw || { complete: true, n: 0 };
    return data;
  }

  // The parts of the page that stay when the data is replaced.
  function mount(app) {
    app.appendChild(el('header', { id: 'djnl-header' }));
    app.appendChild(el('div', { id: 'djnl-banner', role: 'alert', hidden: '' }));
    app.appendChild(el('details', { id: 'djnl-picker' }));
    const bar = el('div', { class: 'djnl-bar' });
    bar.appendChild(el('span', { id: 'djnl-range' }));
    bar.appendChild(el('span', { id: 'djnl-yscale' }));
    bar.appendChild(gotoBox());
    bar.appendChild(el('span', { id: 'djnl-measure', role: 'status' }));
    bar.appendChild(el('span', { class: 'djnl-help' },
                       'wheel: zoom · drag: zoom to range · shift+drag or ←/→: pan · double-click or 0: whole window · ' +
                       'y: fit to view or whole log · ?: keys'));
    app.appendChild(bar);
    app.appendChild(el('div', { id: 'djnl-overview-box' }));
    const notice = el('div', { id: 'djnl-notice', role: 'status' });
    notice.hidden = true;
    app.appendChild(notice);
    app.appendChild(el('div', { id: 'djnl-lanes' }));
    const tip = el('div', { id: 'djnl-tooltip' });
    tip.hidden = true;
    document.body.appendChild(tip);
    document.body.appendChild(keysBox());
    document.addEventListener('keydown', onKey);
    let pending = false;
    window.addEventListener('resize', () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; onResize(); });
    });
    // Only lanes on screen, or within half a screen of it, redraw.
    state.observer = typeof IntersectionObserver === 'function' ? new IntersectionObserver(entries => {
      for (const e of entries) {
        const l = Number(e.target.dataset.lane);
        if (e.isIntersecting) { state.onScreen.add(l); showLane(l); } else state.onScreen.delete(l);
      }
    }, { rootMargin: '50% 0px' }) : null;
  }

  // The window of data, its margins and its raw span; the view keep (clamped to the window), or
  // the whole window when keep is null.
  function adoptWindow(data, keep) {
    let from = Number(data.window && data.window.from), to = Number(data.window && data.window.to);
    if (!Number.isFinite(from)) from = 0;
    if (!Number.isFinite(to)) to = from;
    if (!(to > from)) { from -= 0.5; to += 0.5; }
    state.from = from;
    state.to = to;
    // The whole view: the window and a margin, so that marks on its edges are seen (and hovered) whole.
    state.lo = state.min = from - (to - from) * g_dMargin;
    state.hi = state.max = to + (to - from) * g_dMargin;
    state.rawComplete = data.raw.complete === true;
    // No span of every event (null): nothing lies inside an empty span.
    state.rawFrom = finite(data.raw.from) ? data.raw.from : Infinity;
    state.rawTo = finite(data.raw.to) ? data.raw.to : -Infinity;
    if (keep) [state.min, state.max] = clampView(keep[0], keep[1]);
  }

  // The lanes and series of data, which decide the charts.
  function layoutOf(data) {
    return JSON.stringify(data.lanes.map(l => [l.device, l.series.map(s => [s.signal, s.kind])]));
  }

  // New data of the same lanes and series as shown (a served page's answer for a new view): the
  // charts stay and draw it; lanes not drawn now draw it when they are again (see showLane).
  function swapData(data, keep) {
    Object.assign(state, { data, raw: null, levels: [], yKeys: [], point: null, level: -1,
                           stale: new Set(data.lanes.map((l, i) => i)) });
    adoptWindow(data, keep);
    const app = document.getElementById('djnl-app');
    app.replaceChild(header(data), document.getElementById('djnl-header'));
    app.replaceChild(banner(data.status, data.info.events), document.getElementById('djnl-banner'));
    const note = document.querySelector('#djnl-picker [data-field="filter"]');
    if (note) note.textContent = pickerNote(data);
    state.yRanges = data.lanes.map(lane => lane.series.map(yRange));
    if (holdsWholeWindow(data)) state.overviewBars = overviewBars(document.getElementById('djnl-overview').clientWidth);
    update();
    state.charts.forEach((u, l) => showLane(l));
    update();
  }

  // Takes data: the window, the header, the picker, the overview and one chart per lane. keep:
  // the visible range to keep (null: the whole window).
  function show(data, keep) {
    for (const u of state.charts) u.destroy();
    if (state.observer) state.observer.disconnect();
    Object.assign(state, { data, charts: [], laneBoxes: [], raw: null, levels: [], drawn: new Set(), built: false,
                           onScreen: new Set(), stale: new Set(), yKeys: [], focus: [], faded: [], point: null, mark: null,
                           level: -1 });
    adoptWindow(data, keep);
    const app = document.getElementById('djnl-app');
    app.replaceChild(header(data), document.getElementById('djnl-header'));
    app.replaceChild(banner(data.status, data.info.events), document.getElementById('djnl-banner'));
    buildPicker(document.getElementById('djnl-picker'), data);
    const lanesBox = document.getElementById('djnl-lanes');
    lanesBox.textContent = '';
    view.lanes = data.lanes.length;
    state.yRanges = data.lanes.map(lane => lane.series.map(yRange));
    showYMode();
    clearMeasure();
    update();
    if (data.lanes.length === 0) {
      document.getElementById('djnl-overview-box').textContent = '';
      state.overviewBars = null;
      lanesBox.appendChild(el('p', { class: 'djnl-empty' }, emptyText(state.from, state.to)));
      finishFirstDraw();
      return;
    }
    const width = plotWidth();
    data.lanes.forEach((lane, i) => {
      const box = el('section', { class: 'djnl-lane', 'data-device': String(lane.device), 'data-lane': String(i) });
      const h2 = el('h2', { role: 'button', tabindex: '0', title: 'collapse or expand' },
                    laneName(lane) + ' · ' + counted(lane.commands, 'command') + ' · ' + counted(lane.signals, 'signal'));
      h2.addEventListener('click', () => toggleCollapsed(i));
      h2.addEventListener('keydown', e => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggleCollapsed(i); } });
      box.appendChild(h2);
      lanesBox.appendChild(box);
      state.laneBoxes.push(box);
      state.onScreen.add(i);  // until the observer says otherwise: the first draw draws every lane
      // The x column spans the view: uPlot's first x scale, which its setScale hook reports, is it.
      const columns = [[state.min, state.max]];
      for (let k = 0; k < 2 + lane.series.length; ++k) columns.push([null, null]);
      const opts = chartOptions(i, lane, width);
      lane.series.forEach((s, k) => { if (state.hiddenSeries.has(seriesKey(lane.device, s.signal))) opts.series[3 + k].show = false; });
      const u = new uPlot(opts, columns, box);
      state.charts.push(u);
      attach(u, i);
    });
    state.built = true;
    data.lanes.forEach((lane, i) => applyLaneState(i));
    buildOverview(document.getElementById('djnl-overview-box'));
    state.charts[0].setScale('x', { min: state.min, max: state.max });
    update();
    onDraw(null);
    if (state.observer) for (const box of state.laneBoxes) state.observer.observe(box);
  }

  // The hook of a served page (serve.js): replaceData(data) shows new data (the same format, a new
  // window), keeping the visible range (the whole window stays the whole window), the series
  // switched off and the lanes collapsed or left out; onRangeChange(fn) calls fn({from, to, width})
  // (width: the plot's css px) once the view has rested for g_dRangeDebounceMs after a change;
  // visibleRange() is {from, to} now.
  window.djnlViewer = {
    replaceData(data) {
      const next = checked(data);  // throws for data it refuses, before anything changes
      const whole = state.min <= state.lo && state.max >= state.hi;
      const keep = whole ? null : [state.min, state.max];
      if (state.built && state.charts.length && layoutOf(next) === layoutOf(state.data)) {
        swapData(next, keep);
        return;
      }
      view.ready = false;
      show(next, keep);
    },
    onRangeChange(fn) {
      if (typeof fn === 'function') state.rangeListeners.push(fn);
    },
    visibleRange,
  };

  function start() {
    const app = document.getElementById('djnl-app') || document.body.appendChild(el('div', { id: 'djnl-app' }));
    mount(app);
    show(checked(JSON.parse(document.getElementById('djnl-data').textContent)), null);
  }

  function fail(e) {
    const app = document.getElementById('djnl-app') || document.body;
    const box = el('div', { id: 'djnl-error', role: 'alert' }, String(e && e.message ? e.message : e));
    app.insertBefore(box, app.firstChild);
    console.error(e);
  }

  try {
    start();
  } catch (e) {
    fail(e);
  }
