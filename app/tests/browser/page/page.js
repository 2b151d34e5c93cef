// Exercises the shell's page interface and records what happened in
// window.results; reports them with the command "report" at the end.
(async function () {
  const results = {};
  window.results = results;
  await new Promise(function (r) { if (document.readyState === 'complete') r(); else addEventListener('load', r); });
  const rejection = async function (p) {
    try { await p; return { resolved: true }; } catch (e) { return { text: e, isString: typeof e === 'string' }; }
  };
  try {
    results.hasT = typeof window.T === 'object' && typeof T.invoke === 'function';
    // The page's own inline script is admitted by its listed hash; one added later is not.
    results.inlineRan = window.inlineRan === true;
    const s = document.createElement('script');
    s.textContent = 'window.addedRan = true;';
    document.head.appendChild(s);
    results.addedRan = window.addedRan === true;
    document.getElementById('inline-attr').click();
    results.attrRan = window.attrRan === true;

    results.echo = await T.invoke('echo', { text: 'héllo 👋', n: 5, list: [1, null] });
    results.reject = await rejection(T.invoke('fail', { why: 'bad input' }));
    results.notFound = await rejection(T.invoke('no_such_command'));
    results.aclOpener = await rejection(T.invoke('plugin:opener|open_url', { url: 'https://example.com' }));
    results.aclWindow = await rejection(T.invoke('plugin:window|set_title', { title: 'x' }));
    results.aclMessage = await rejection(T.invoke('plugin:dialog|message', { message: 'x' }));
    results.title = await T.invoke('plugin:window|title');

    let got;
    const changed = new Promise(function (r) { got = r; });
    await T.listen('changed', function (e) { got(e); });
    await T.invoke('emit_changed', { n: 7 });
    const ev = await Promise.race([changed, new Promise(function (r) { setTimeout(function () { r(null); }, 5000); })]);
    results.changed = ev && { event: ev.event, payload: ev.payload };

    try {
      const r = await fetch(T.convertFileSrc('abc123'));
      results.media = { status: r.status, body: await r.text() };
    } catch (e) {
      results.media = { error: String(e) };
    }
    const img = document.getElementById('remote');
    results.remoteImageLoaded = img.complete && img.naturalWidth > 0;
    results.violations = window.violations.slice();
  } catch (e) {
    results.error = typeof e === 'string' ? e : String(e && e.stack || e);
  }
  document.getElementById('status').textContent = 'done';
  window.resultsReady = true;
  const next = await T.invoke('report', results).catch(function () { return null; });
  if (next && next.tryNavigation) {
    // A host that refuses to leave the application keeps this page alive.
    const before = location.href;
    location.href = 'https://remote.example/elsewhere';
    setTimeout(function () {
      T.invoke('after_navigation', { before: before, href: location.href, opened: window.open('https://remote.example/') !== null });
    }, 500);
  }
})();
