// The host bridge as a plain web page has it, for the peers: the console's
// cache calls are answered in the page, with localStorage as the database (what
// a web build of the console would use) and no token protection (a page has
// none). The benchmark places the saved session here before a restore run,
// because a peer's profile cannot carry it over in every mode.
(() => {
  const seed = /*SEED*/ null;
  let session = seed;
  const keep = (key, value) => {
    try {
      localStorage.setItem(`varnholt:${key}`, value);
    } catch {
      // A full or disabled storage loses the mirror, as the web would.
    }
  };
  const answer = (command, args) => {
    const query = String(args.query ?? '');
    const values = Array.isArray(args.values) ? args.values : [];
    switch (command) {
      case 'plugin:sql|load':
        return args.db;
      case 'plugin:sql|select':
        return query.includes('from session_store') && session ? [{ ...session }] : [];
      case 'plugin:sql|execute':
        if (query.startsWith('create table')) return [0, 0];
        if (query.startsWith('insert into session_store')) {
          session = { token: values[0], user_payload: values[1] };
          keep('session', JSON.stringify(session));
          return [1, 1];
        }
        if (query.startsWith('delete from session_store')) {
          session = null;
          localStorage.removeItem('varnholt:session');
          return [1, 0];
        }
        keep(`${/^insert into (\w+)/.exec(query)?.[1] ?? 'row'}:${values[0]}`, JSON.stringify(values));
        return [1, 0];
      case 'plugin:vault|protect':
      case 'plugin:vault|unprotect':
        return args.data;
      default:
        throw `Command ${command} not found`;
    }
  };
  const invoke = (command, args = {}) =>
    new Promise((resolve, reject) => {
      try {
        resolve(answer(command, args));
      } catch (failure) {
        reject(failure);
      }
    });
  Object.defineProperty(window, '__VARNHOLT__', { value: Object.freeze({ invoke }) });
  Object.defineProperty(window, '__VARNHOLT_BENCH__', { value: Object.freeze({ saved: () => session }) });
})();
