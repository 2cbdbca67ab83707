// Drives plimzet-server with the official JavaScript client, exactly as an app would use it.
// Run by ctest with the backend fixture (PLIMZET_TEST_ENV_FILE names the server's backend.env).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createClient, FunctionsHttpError } from '@supabase/supabase-js';

const env = Object.fromEntries(
  readFileSync(process.env.PLIMZET_TEST_ENV_FILE, 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
);
const url = env.PLIMZET_TEST_URL;
const anonKey = env.PLIMZET_TEST_ANON_KEY;

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

const clients = [];
function newClient() {
  const client = createClient(url, anonKey, {
    auth: { storage: memoryStorage(), autoRefreshToken: false, detectSessionInUrl: false, flowType: 'pkce' },
  });
  clients.push(client);
  return client;
}

// Open realtime sockets would keep Node running after a failed case.
after(async () => {
  for (const client of clients) {
    await client.removeAllChannels();
    client.realtime.disconnect();
  }
});

const unique = (prefix) => `${prefix}_${randomBytes(4).toString('hex')}`;

// Follows the browser's way through the local identity page: redirects, then the form posted back
// to its own address with an e-mail address and a name, until the app's plimzet:// address.
async function passIdentityPage(start, email, name) {
  let next = new URL(start);
  let form = null;
  for (let hop = 0; hop < 10; hop++) {
    if (next.protocol === 'plimzet:') return next;
    const response = form
      ? await fetch(next, {
          method: 'POST',
          redirect: 'manual',
          headers: { 'content-type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams(form).toString(),
        })
      : await fetch(next, { redirect: 'manual' });
    form = null;
    if (response.status >= 300 && response.status < 400) {
      next = new URL(response.headers.get('location'), next);
      continue;
    }
    const html = await response.text();
    const action = /<form[^>]*method="post"[^>]*action="([^"]*)"/i.exec(html);
    assert.ok(action, `expected the identity form, got ${response.status}: ${html.slice(0, 200)}`);
    next = new URL(action[1].replaceAll('&amp;', '&'), next);
    form = { email, name };
  }
  throw new Error('too many hops through the identity page');
}

function parameter(address, name) {
  return address.searchParams.get(name) ?? new URLSearchParams(address.hash.slice(1)).get(name);
}

async function signInWithApple(client, email, name) {
  const nonce = randomBytes(16).toString('hex');
  const hashed = createHash('sha256').update(nonce).digest('hex');
  const page = `${url}/auth/v1/idp/apple?nonce=${hashed}&redirect_to=${encodeURIComponent('plimzet://apple-callback')}`;
  const back = await passIdentityPage(page, email, name);
  const token = parameter(back, 'id_token');
  assert.ok(token, `no id_token in ${back}`);
  return { token, nonce, result: await client.auth.signInWithIdToken({ provider: 'apple', token, nonce }) };
}

// A signed-in client with a profile.
async function member(prefix) {
  const client = newClient();
  const email = `${unique(prefix)}@example.test`;
  const { result } = await signInWithApple(client, email, `${prefix} tester`);
  assert.equal(result.error, null);
  const user = result.data.user;
  const handle = unique(prefix).slice(0, 20);
  const { error } = await client.from('profiles').insert({ id: user.id, handle, display_name: `${prefix} tester` });
  assert.equal(error, null);
  return { client, user, handle, email };
}

test('PKCE sign-in with Google through the local identity page', async () => {
  const client = newClient();
  const { data, error } = await client.auth.signInWithOAuth({
    provider: 'google',
    options: { redirectTo: 'plimzet://auth-callback', skipBrowserRedirect: true },
  });
  assert.equal(error, null);
  const email = `${unique('pkce')}@example.test`;
  const back = await passIdentityPage(data.url, email, 'Pat Kce');
  assert.equal(`${back.protocol}//${back.host}`, 'plimzet://auth-callback');
  const code = parameter(back, 'code');
  assert.ok(code, `no code in ${back}`);
  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.email, email);
  assert.equal(exchanged.data.session.token_type, 'bearer');
  const again = await newClient().auth.exchangeCodeForSession(code);
  assert.notEqual(again.error, null, 'a code is single-use');
});

test('Apple id_token sign-in checks the nonce', async () => {
  const client = newClient();
  const email = `${unique('apple')}@example.test`;
  const { token, result } = await signInWithApple(client, email, 'Ada Apple');
  assert.equal(result.error, null);
  assert.equal(result.data.user.email, email);
  assert.ok(result.data.session.expires_at > Date.now() / 1000);
  const { data } = await client.auth.getUser();
  assert.equal(data.user.id, result.data.user.id);

  const replay = await newClient().auth.signInWithIdToken({ provider: 'apple', token, nonce: 'not-the-nonce' });
  assert.notEqual(replay.error, null);
});

test('refresh rotates the refresh token; sign-out ends the session', async () => {
  const { client } = await member('refresh');
  const before = (await client.auth.getSession()).data.session;
  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, before.refresh_token);
  assert.ok(refreshed.data.session.access_token);

  const token = refreshed.data.session.access_token;
  assert.equal((await client.auth.signOut()).error, null);
  assert.equal((await client.auth.getSession()).data.session, null);
  const afterSignOut = await newClient().auth.getUser(token);
  assert.notEqual(afterSignOut.error, null, 'the signed-out session no longer answers /user');
});

test('REST insert, update, exact count with HEAD, delete', async () => {
  const alice = await member('rest');
  const bob = await member('restb');
  const updated = await alice.client
    .from('profiles')
    .update({ display_name: 'Alice Renamed' })
    .eq('id', alice.user.id)
    .select('id, display_name')
    .single();
  assert.equal(updated.error, null);
  assert.equal(updated.data.display_name, 'Alice Renamed');

  const counted = await bob.client.from('profiles').select('*', { count: 'exact', head: true }).eq('handle', alice.handle);
  assert.equal(counted.error, null);
  assert.equal(counted.count, 1);
  assert.equal(counted.data, null);

  const duplicate = await bob.client.from('profiles').update({ handle: alice.handle }).eq('id', bob.user.id);
  assert.equal(duplicate.error?.code, '23505');

  const muted = await alice.client.from('mutes').insert({ muted_user: bob.user.id }).select('muted_user');
  assert.equal(muted.error, null);
  assert.deepEqual(muted.data, [{ muted_user: bob.user.id }]);
  const removed = await alice.client.from('mutes').delete().eq('muted_user', bob.user.id);
  assert.equal(removed.error, null);
  const left = await alice.client.from('mutes').select('muted_user');
  assert.deepEqual(left.data, []);
});

test('functions: success, and a {"code","message"} failure as FunctionsHttpError; embedded profiles', async () => {
  const alice = await member('fna');
  const bob = await member('fnb');

  const self = await alice.client.functions.invoke('send-friend-request', { body: { to_handle: alice.handle } });
  assert.ok(self.error instanceof FunctionsHttpError, `got ${self.error}`);
  const body = await self.error.context.json();
  assert.equal(typeof body.code, 'string');
  assert.equal(typeof body.message, 'string');

  const sent = await alice.client.functions.invoke('send-friend-request', { body: { to_handle: bob.handle } });
  assert.equal(sent.error, null);
  assert.equal(typeof sent.data.id, 'string');
  const accepted = await bob.client.functions.invoke('respond-friend-request', {
    body: { request_id: sent.data.id, action: 'accept' },
  });
  assert.equal(accepted.error, null);

  const friends = await alice.client
    .from('friendships')
    .select(
      'created_at, a:profiles!friendships_user_id_a_fkey(id, handle, display_name), b:profiles!friendships_user_id_b_fkey(id, handle, display_name)',
    )
    .or(`user_id_a.eq.${alice.user.id},user_id_b.eq.${alice.user.id}`);
  assert.equal(friends.error, null);
  assert.equal(friends.data.length, 1);
  const handles = [friends.data[0].a.handle, friends.data[0].b.handle].sort();
  assert.deepEqual(handles, [alice.handle, bob.handle].sort());
});

test('realtime delivers an INSERT to the subscribed friend', async () => {
  const alice = await member('rta');
  const bob = await member('rtb');
  const sent = await alice.client.functions.invoke('send-friend-request', { body: { to_handle: bob.handle } });
  assert.equal(sent.error, null);
  assert.equal(
    (await bob.client.functions.invoke('respond-friend-request', { body: { request_id: sent.data.id, action: 'accept' } }))
      .error,
    null,
  );

  const received = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no INSERT within 10 s')), 10000);
    bob.client
      .channel(`plimzets:to:${bob.user.id}`)
      .on(
        'postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'plimzets', filter: `to_user=eq.${bob.user.id}` },
        (payload) => {
          clearTimeout(timer);
          resolve(payload);
        },
      )
      .subscribe(async (status, error) => {
        if (status === 'SUBSCRIBED') {
          const { error: sendError } = await alice.client.functions.invoke('send-plimzet', {
            body: { to_user_id: bob.user.id, emoji: '🎉', settings: { intensity: 'medium', duration: 'short', style: 'rain' } },
          });
          if (sendError) reject(sendError);
        } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') {
          reject(error ?? new Error(status));
        }
      });
  });
  const payload = await received;
  assert.equal(payload.eventType, 'INSERT');
  assert.equal(payload.new.emoji, '🎉');
  assert.equal(payload.new.from_user, alice.user.id);
  await bob.client.removeAllChannels();
});
