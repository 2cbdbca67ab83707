// Sign-in through plimzet-server with a real OpenID Connect provider (oidc-provider on loopback):
// the time from the browser's return to /auth/v1/callback to the app's code exchange answered (a
// session in hand), p50 and p99, and how often the server fetched the provider's key set.
//
//   tests/fixture/backend-start build/server/plimzet-server /tmp/plimzet-bench 54399 server/db/migrations
//   PLIMZET_TEST_ENV_FILE=/tmp/plimzet-bench/backend.env PLIMZET_SERVER=build/server/plimzet-server \
//     node --experimental-websocket bench/server/identity-sign-in.mjs [sign-ins, default 1000]
//   tests/fixture/backend-stop /tmp/plimzet-bench
//
// Latency is taken over the first 50 sign-ins; key-set fetches over all of them. The server runs
// with the default --provider-refresh-min (60 s). Uses tests/identity's node_modules.
import { createHash, randomBytes } from 'node:crypto';
import { APP_REDIRECT, Browser, startAll } from '../../tests/identity/harness.mjs';

const total = Number(process.argv[2] ?? 1000);
const { google, generic, apple, server } = await startAll({ refreshMin: 60 });
const fetchesAtStart = google.jwksFetches;
const latencies = [];
try {
  for (let i = 0; i < total; i++) {
    const verifier = randomBytes(32).toString('base64url');
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const start = `${server.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(APP_REDIRECT)}` +
      `&code_challenge=${challenge}&code_challenge_method=s256`;
    const { url: callback } = await new Browser().visit(start, { login: `bench${i % 100}@example.test`, password: 'x' }, {
      stopAt: (url) => url.pathname === '/auth/v1/callback',
    });
    const began = process.hrtime.bigint();
    const back = await fetch(callback, { redirect: 'manual' });
    const code = new URL(back.headers.get('location')).searchParams.get('code');
    const exchanged = await fetch(`${server.url}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: { apikey: server.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
    });
    const session = await exchanged.json();
    if (!session.access_token) throw new Error(`sign-in ${i} failed: ${JSON.stringify(session)}`);
    if (i < 50) latencies.push(Number(process.hrtime.bigint() - began) / 1e6);
  }
} finally {
  await server.stop();
  await google.stop();
  await apple.stop();
  if (generic.server?.listening) await generic.stop();
}
latencies.sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.ceil(q * latencies.length) - 1)];
const fetches = google.jwksFetches - fetchesAtStart;
console.log(`sign-ins: ${total}`);
console.log(`callback to session, ms (first ${latencies.length}): p50 ${at(0.5).toFixed(1)}  p99 ${at(0.99).toFixed(1)}  max ${latencies.at(-1).toFixed(1)}`);
console.log(`key-set fetches: ${fetches} (${((fetches * 1000) / total).toFixed(2)} per 1,000 sign-ins)`);
