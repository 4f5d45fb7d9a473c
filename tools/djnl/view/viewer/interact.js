  /* The interaction: zoom, pan, keys and resizing, and the start of the page. Part of the viewer
     script (see decode.js). */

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
      const x0 = e.clientX, a0 = state.min, b0 = state.max, w = over.clientWidth || 1;
      const move = m => {
        const d = (m.clientX - x0) / w * (b0 - a0);
        setView(a0 - d, b0 - d);
      };
      const up = () => {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    }, true);
  }

  function onKey(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const c = (state.min + state.max) / 2;
    switch (e.key) {
      case 'ArrowLeft': pan(-0.2); break;
      case 'ArrowRight': pan(0.2); break;
      case '+': case '=': zoomAt(c, g_dWheelIn); break;
      case '-': case '_': zoomAt(c, 1 / g_dWheelIn); break;
      case '0': case 'Home': setView(state.lo, state.hi); break;
      case 'y': toggleY(); break;
      default: return;
    }
    e.preventDefault();
  }

  function onResize() {
    const width = plotWidth();
    for (const u of state.charts) u.setSize({ width, height: g_dLaneHeight });
    update();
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

  function start() {
    const app = document.getElementById('djnl-app') || document.body.appendChild(el('div', { id: 'djnl-app' }));
    const data = checked(JSON.parse(document.getElementById('djnl-data').textContent));
    state.data = data;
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

    app.appendChild(header(data));
    app.appendChild(banner(data.status, data.info.events));
    const bar = el('div', { class: 'djnl-bar' });
    bar.appendChild(el('span', { id: 'djnl-range' }));
    bar.appendChild(el('span', { id: 'djnl-yscale' }));
    bar.appendChild(el('span', { class: 'djnl-help' },
                       'wheel: zoom · drag: zoom to range · shift+drag or ←/→: pan · double-click or 0: whole window · ' +
                       'y: fit to view or whole log'));
    app.appendChild(bar);
    const notice = el('div', { id: 'djnl-notice', role: 'status' });
    notice.hidden = true;
    app.appendChild(notice);
    const lanesBox = el('div', { id: 'djnl-lanes' });
    app.appendChild(lanesBox);
    const tip = el('div', { id: 'djnl-tooltip' });
    tip.hidden = true;
    document.body.appendChild(tip);

    view.lanes = data.lanes.length;
    state.yRanges = data.lanes.map(lane => lane.series.map(yRange));
    showYMode();
    update();
    if (data.lanes.length === 0) {
      lanesBox.appendChild(el('p', { class: 'djnl-empty' }, 'no events in the window'));
      finishFirstDraw();
      return;
    }
    const width = plotWidth();
    data.lanes.forEach((lane, i) => {
      const box = el('section', { class: 'djnl-lane', 'data-device': String(lane.device), 'data-lane': String(i) });
      box.appendChild(el('h2', {}, (lane.device === g_nNoDevice ? 'no device' : 'device ' + lane.device) + ' · ' +
                                   counted(lane.commands, 'command') + ' · ' + counted(lane.signals, 'signal')));
      lanesBox.appendChild(box);
      const columns = [[state.lo, state.hi]];
      for (let k = 0; k < 2 + lane.series.length; ++k) columns.push([null, null]);
      const u = new uPlot(chartOptions(i, lane, width), columns, box);
      state.charts.push(u);
      attach(u, i);
    });
    state.built = true;
    state.charts[0].setScale('x', { min: state.lo, max: state.hi });
    update();
    onDraw(null);
    document.addEventListener('keydown', onKey);
    let pending = false;
    window.addEventListener('resize', () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; onResize(); });
    });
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
