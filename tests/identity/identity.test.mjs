// Sign-in through plimzet-server with real identity providers on loopback: oidc-provider as
// Google and as a generic OpenID Connect provider, and an Apple-shaped provider. Run by ctest with
// the backend fixture (PLIMZET_TEST_ENV_FILE) and PLIMZET_SERVER naming the server program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';
import { APP_REDIRECT, Browser, REFRESH_MIN, sha256Hex, signingKey, sql, startAll } from './harness.mjs';

let google, generic, apple, server;

before(async () => {
  ({ google, generic, apple, server } = await startAll());
});

after(async () => {
  await server?.stop();
  for (const provider of [google, generic, apple]) if (provider?.server?.listening) await provider.stop();
});

const unique = (prefix) => `${prefix}.${randomBytes(4).toString('hex')}@example.test`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Until the server may fetch a provider's documents again.
const refreshInterval = () => sleep(REFRESH_MIN * 1000 + 100);
const base64url = (bytes) => bytes.toString('base64url');

function pkce() {
  const verifier = base64url(randomBytes(32));
  return { verifier, challenge: base64url(createHash('sha256').update(verifier).digest()) };
}

function authorizeUrl(provider, challenge) {
  return `${server.url}/auth/v1/authorize?provider=${provider}&redirect_to=${encodeURIComponent(APP_REDIRECT)}` +
    `&code_challenge=${challenge}&code_challenge_method=s256`;
}

async function exchange(code, verifier) {
  const response = await fetch(`${server.url}/auth/v1/token?grant_type=pkce`, {
    method: 'POST',
    headers: { apikey: server.anonKey, 'content-type': 'application/json' },
    body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
  });
  return { status: response.status, body: await response.json() };
}

// The whole browser sign-in: authorize, the provider's pages, the callback, the app's exchange.
async function signIn(provider, fields) {
  const { verifier, challenge } = pkce();
  const back = await new Browser().visit(authorizeUrl(provider, challenge), fields);
  assert.ok(back.url, `no way back to the app: ${back.status} ${back.html?.slice(0, 300)}`);
  const error = back.url.searchParams.get('error');
  if (error) return { error, description: back.url.searchParams.get('error_description'), url: back.url };
  const code = back.url.searchParams.get('code');
  assert.ok(code, `no code in ${back.url}`);
  const exchanged = await exchange(code, verifier);
  assert.equal(exchanged.status, 200, JSON.stringify(exchanged.body));
  return exchanged.body;
}

const oidcLogin = (email) => ({ login: email, password: 'any' });
const identitiesOf = (login) => sql(`select count(*) from auth.identities where identity_data->>'email' = :'p1'`, login);

test('a generic provider that is down shows a page that says so, and nothing is stored', async () => {
  const { challenge } = pkce();
  const response = await fetch(authorizeUrl('keycloak', challenge), { redirect: 'manual' });
  assert.equal(response.status, 502);
  assert.match(await response.text(), /could not reach keycloak/);
  assert.equal(sql(`select count(*) from auth.flow_state where code_challenge = :'p1'`, challenge), '0');
  await generic.start();
  await refreshInterval();
});

test('sign-in with Google and with a generic provider, as a browser does it', async () => {
  for (const [name, provider] of [['google', google], ['keycloak', generic]]) {
    const email = unique(name);
    const session = await signIn(name, oidcLogin(email));
    assert.equal(session.user.email, email);
    assert.equal(session.user.app_metadata.provider, name);
    assert.equal(session.user.user_metadata.full_name, 'Oidc Person');
    assert.equal(session.user.identities[0].identity_data.iss, provider.issuer);
    const again = await signIn(name, oidcLogin(email));
    assert.equal(again.user.id, session.user.id, `${name}: the same person signs in to the same account`);
  }
});

test('accounts join by address only when the provider vouches for it', async () => {
  const email = unique('join');
  const first = await signIn('google', oidcLogin(email));
  const vouched = await signIn('keycloak', oidcLogin(email));
  assert.equal(vouched.user.id, first.user.id);
  assert.deepEqual(vouched.user.app_metadata.providers, ['google', 'keycloak']);

  const other = unique('unverified');
  const owner = await signIn('google', oidcLogin(other));
  const unverified = await signIn('keycloak', oidcLogin(`unverified+${other}`));
  assert.notEqual(unverified.user.id, owner.user.id);
  assert.equal(unverified.user.email ?? '', '', 'an address nobody vouched for is not the account\'s');
  // ...and an account made with an address nobody vouched for is never joined later.
  const late = unique('late');
  const unvouched = await signIn('keycloak', oidcLogin(`unverified+${late}`));
  const real = await signIn('google', oidcLogin(late));
  assert.notEqual(real.user.id, unvouched.user.id);
  assert.equal(real.user.email, late);
});

test('ID tokens that fail a check end the sign-in with an error for the app, and nothing is stored', async () => {
  const stranger = await signingKey('RS256', 'google-1');
  const stale = await (async () => {
    let token;
    google.tamper = async (idToken) => { token = idToken; return idToken; };
    await signIn('google', oidcLogin(unique('stale')));
    return token;
  })();
  const cases = [
    ['wrong audience', (t) => google.resign(t, { aud: 'someone-else' })],
    ['wrong issuer', (t) => google.resign(t, { iss: 'https://accounts.example' })],
    ['expired', (t) => google.resign(t, { exp: Math.floor(Date.now() / 1000) - 120, iat: Math.floor(Date.now() / 1000) - 900 })],
    ['bad signature', (t) => google.resign(t, {}, stranger)],
    ['replayed (another sign-in\'s nonce)', async () => stale],
  ];
  try {
    for (const [name, tamper] of cases) {
      google.tamper = tamper;
      const email = unique('bad');
      const result = await signIn('google', oidcLogin(email));
      assert.equal(result.error, 'server_error', name);
      assert.match(result.description, /ID token/, name);
      assert.equal(identitiesOf(email), '0', `${name}: nothing is stored`);
    }
  } finally {
    google.tamper = null;
  }
});

test('keys: an unknown kid fetches the key set once, rotation is followed', async () => {
  const newcomer = await signingKey('RS256', 'google-2');
  await refreshInterval();
  const fetchesBefore = google.jwksFetches;
  google.tamper = (t) => google.resign(t, {}, { ...newcomer, kid: 'never-published' });
  for (let i = 0; i < 2; i++) {
    const result = await signIn('google', oidcLogin(unique('kid')));
    assert.equal(result.error, 'server_error');
  }
  google.tamper = null;
  assert.equal(google.jwksFetches - fetchesBefore, 1, 'made-up key ids cost one fetch per minimum interval');

  await google.stop();
  await google.start([newcomer]);
  await refreshInterval();
  const email = unique('rotated');
  const session = await signIn('google', oidcLogin(email));
  assert.equal(session.user?.email, email, JSON.stringify(session));
  assert.equal(google.jwksFetches - fetchesBefore, 2);
  await signIn('google', oidcLogin(unique('cached')));
  assert.equal(google.jwksFetches - fetchesBefore, 2, 'known keys come from the cache');
});

test('the provider\'s error redirect and a provider gone at the callback reach the app as errors', async () => {
  // Cancel on the provider's login page: it answers the callback with error=access_denied.
  const { challenge } = pkce();
  const cancelled = await new Browser().visit(authorizeUrl('google', challenge), {}, {
    onPage: (url, html) => /href="([^"]*\/abort)"/.exec(html)?.[1],
  });
  assert.equal(cancelled.url.protocol, 'plimzet:');
  assert.equal(cancelled.url.searchParams.get('error'), 'access_denied', cancelled.url.href);

  // The provider goes away between the person's sign-in there and the callback.
  const email = unique('gone');
  const { challenge: other } = pkce();
  const { url: callback } = await new Browser().visit(authorizeUrl('google', other), oidcLogin(email), {
    stopAt: (url) => url.pathname === '/auth/v1/callback',
  });
  await google.stop();
  try {
    const answer = await fetch(callback, { redirect: 'manual' });
    const back = new URL(answer.headers.get('location'));
    assert.equal(back.searchParams.get('error'), 'temporarily_unavailable', back.href);
    assert.equal(identitiesOf(email), '0');
    const replay = new URL((await fetch(callback, { redirect: 'manual' })).headers.get('location'));
    assert.equal(replay.searchParams.get('error_code'), 'bad_oauth_state', 'a callback is taken once');
  } finally {
    await google.start();
  }
});

test('Apple: form_post, the ES256 client secret, the name of the first authorization', async () => {
  const email = unique('apple');
  const checked = apple.secretsChecked;
  const first = await signIn('apple', { email, firstName: 'Ada', lastName: 'Lovelace' });
  assert.equal(first.user.email, email);
  assert.equal(first.user.user_metadata.full_name, 'Ada Lovelace');
  assert.equal(apple.secretsChecked, checked + 1);
  const second = await signIn('apple', { email, firstName: 'Not', lastName: 'Sent' });
  assert.equal(second.user.id, first.user.id);
  assert.equal(second.user.user_metadata.full_name, 'Ada Lovelace', 'Apple sends the name only once');
});

test('Apple id_token grant for a token a native app obtained', async () => {
  const client = createClient(server.url, server.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  });
  const email = unique('native');
  const nonce = randomBytes(16).toString('hex');
  const token = await apple.idToken({ email, aud: 'com.example.app', nonce: sha256Hex(nonce) });
  const { data, error } = await client.auth.signInWithIdToken({ provider: 'apple', token, nonce });
  assert.equal(error, null);
  assert.equal(data.user.email, email);

  const cases = [
    ['another audience', await apple.idToken({ email, aud: 'com.example.other', nonce: sha256Hex(nonce) }), nonce],
    ['expired', await apple.idToken({ email, aud: 'com.example.app', nonce: sha256Hex(nonce), expiresIn: -120 }), nonce],
    ['another nonce', token, 'not-the-nonce'],
  ];
  for (const [name, idToken, rawNonce] of cases) {
    const result = await client.auth.signInWithIdToken({ provider: 'apple', token: idToken, nonce: rawNonce });
    assert.notEqual(result.error, null, name);
  }
});

test('a configured provider\'s stand-in page is gone, and settings list every provider', async () => {
  for (const page of ['/auth/v1/idp/google?state=x', '/auth/v1/idp/apple?redirect_to=plimzet%3A%2F%2Fa&nonce=n']) {
    assert.equal((await fetch(`${server.url}${page}`)).status, 404, page);
  }
  const settings = await (await fetch(`${server.url}/auth/v1/settings`, { headers: { apikey: server.anonKey } })).json();
  assert.equal(settings.external.keycloak, true);
  assert.equal(settings.external.google, true);
});

test('the official JavaScript client signs in with Google as against a hosted project', async () => {
  const storage = new Map();
  const client = createClient(server.url, server.anonKey, {
    auth: {
      storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v), removeItem: (k) => storage.delete(k) },
      autoRefreshToken: false, detectSessionInUrl: false, flowType: 'pkce',
    },
  });
  const { data, error } = await client.auth.signInWithOAuth({
    provider: 'google', options: { redirectTo: APP_REDIRECT, skipBrowserRedirect: true },
  });
  assert.equal(error, null);
  const email = unique('js');
  const back = await new Browser().visit(data.url, oidcLogin(email));
  const exchanged = await client.auth.exchangeCodeForSession(back.url.searchParams.get('code'));
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.email, email);
  const { data: user } = await client.auth.getUser();
  assert.equal(user.user.email, email);
});
