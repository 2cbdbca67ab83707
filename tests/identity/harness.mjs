// What the identity tests and the sign-in bench run: real OpenID Connect providers on loopback
// (oidc-provider, standing in for Google and for a generic provider), an Apple-shaped provider,
// plimzet-server configured with all three on the fixture's database, and a scripted browser.
import { createHash, generateKeyPairSync, randomBytes, randomUUID } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as jose from 'jose';
import Provider from 'oidc-provider';

export const APP_REDIRECT = 'plimzet://auth-callback';
// The server's --provider-refresh-min in the tests: short, so that they can wait it out.
export const REFRESH_MIN = 2;

export function backendEnv() {
  return Object.fromEntries(
    readFileSync(process.env.PLIMZET_TEST_ENV_FILE, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
}

// One SQL answer from the fixture's database, as text; :'p1', :'p2'... are the parameters, quoted.
export function sql(statement, ...params) {
  const args = [backendEnv().PLIMZET_TEST_DB, '-XAtq', '-v', 'ON_ERROR_STOP=1'];
  params.forEach((value, i) => args.push('-v', `p${i + 1}=${value}`));
  return execFileSync('psql', args, { encoding: 'utf8', input: statement }).trim();
}

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

export const sha256Hex = (text) => createHash('sha256').update(text).digest('hex');

export async function signingKey(alg, kid) {
  const { privateKey } = await jose.generateKeyPair(alg, { extractable: true });
  return { ...(await jose.exportJWK(privateKey)), kid, alg, use: 'sig' };
}

// Both providers serve plain HTTP on a loopback port and drop their connections when stopped.
async function listenOnLoopback(server, port) {
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
}

async function closeServer(server) {
  server.closeAllConnections();
  server.close();
  await once(server, 'close');
}

// oidc-provider on a fixed loopback port, so that it can be stopped and started again (with other
// keys) under the same issuer. Logins are e-mail addresses; one that starts with "unverified+" is
// an address the provider does not vouch for. `tamper`, when set, rewrites the ID token of token
// answers; `jwksFetches` counts requests for the key set.
export class OidcProvider {
  constructor({ port, clientId, clientSecret, redirectUri, keys }) {
    Object.assign(this, { port, clientId, clientSecret, redirectUri, keys });
    this.issuer = `http://127.0.0.1:${port}`;
    this.jwksFetches = 0;
    this.tamper = null;
  }

  async start(keys = this.keys) {
    this.keys = keys;
    const provider = new Provider(this.issuer, {
      clients: [
        {
          client_id: this.clientId,
          client_secret: this.clientSecret,
          redirect_uris: [this.redirectUri],
          id_token_signed_response_alg: keys[0].alg,
        },
      ],
      jwks: { keys },
      cookies: { keys: [randomBytes(16).toString('hex')] },
      claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
      conformIdTokenClaims: false,
      findAccount: async (ctx, id) => ({
        accountId: id,
        claims: async () => ({
          sub: `sub-${sha256Hex(id).slice(0, 16)}`,
          email: id.replace(/^unverified\+/, ''),
          email_verified: !id.startsWith('unverified+'),
          name: 'Oidc Person',
        }),
      }),
      // The default consent prompt asks again on every sign-in; tests sign in many times.
      loadExistingGrant: async (ctx) => {
        const grant = new ctx.oidc.provider.Grant({ clientId: ctx.oidc.client.clientId, accountId: ctx.oidc.session.accountId });
        grant.addOIDCScope('openid email profile');
        await grant.save();
        return grant;
      },
    });
    provider.use(async (ctx, next) => {
      if (ctx.path === '/jwks') this.jwksFetches += 1;
      await next();
      if (ctx.path === '/token' && this.tamper && ctx.body?.id_token) {
        ctx.body = { ...ctx.body, id_token: await this.tamper(ctx.body.id_token) };
      }
    });
    this.provider = provider;
    this.server = createServer(provider.callback());
    await listenOnLoopback(this.server, this.port);
    return this;
  }

  async stop() {
    await closeServer(this.server);
  }

  // A copy of the token with other claims, signed again with the provider's own key (or another).
  async resign(token, changes, key = this.keys[0]) {
    const claims = { ...jose.decodeJwt(token), ...changes };
    const privateKey = await jose.importJWK(key, key.alg);
    return new jose.SignJWT(claims).setProtectedHeader({ alg: key.alg, kid: key.kid }).sign(privateKey);
  }
}

// An identity provider shaped like Apple's: discovery, /auth/authorize answering with a page that
// takes an address and a name and then posts the code back (form_post) with the "user" field on
// the first authorization only, /auth/token that takes only an ES256 client secret made with the
// team's key, and /auth/keys.
export class AppleProvider {
  constructor({ port, servicesId, teamId, keyId, publicKey }) {
    Object.assign(this, { port, servicesId, teamId, keyId, publicKey });
    this.issuer = `http://127.0.0.1:${port}`;
    this.codes = new Map();
    this.seen = new Set();
    this.secretsChecked = 0;
  }

  async start() {
    const { privateKey, publicKey } = await jose.generateKeyPair('RS256', { extractable: true });
    this.signingKey = privateKey;
    this.jwks = { keys: [{ ...(await jose.exportJWK(publicKey)), kid: 'apple-1', alg: 'RS256', use: 'sig' }] };
    this.server = createServer((request, response) => this.handle(request, response).catch((error) => {
      response.writeHead(500).end(String(error));
    }));
    await listenOnLoopback(this.server, this.port);
    return this;
  }

  async stop() {
    await closeServer(this.server);
  }

  subjectOf(email) {
    return `001234.${sha256Hex(email).slice(0, 24)}.0123`;
  }

  // An identity token as Apple hands one to a native app.
  async idToken({ email, aud, nonce, expiresIn = 600 }) {
    const now = Math.floor(Date.now() / 1000);
    return new jose.SignJWT({
      iss: this.issuer, aud, sub: this.subjectOf(email), email, email_verified: 'true', is_private_email: 'false',
      auth_time: now, nonce_supported: true, ...(nonce ? { nonce } : {}),
    })
      .setProtectedHeader({ alg: 'RS256', kid: 'apple-1' })
      .setIssuedAt(now)
      .setExpirationTime(now + expiresIn)
      .sign(this.signingKey);
  }

  async handle(request, response) {
    const url = new URL(request.url, this.issuer);
    const body = request.method === 'POST' ? new URLSearchParams(await text(request)) : new URLSearchParams();
    const json = (status, value) =>
      response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
    if (url.pathname === '/.well-known/openid-configuration') {
      return json(200, {
        issuer: this.issuer,
        authorization_endpoint: `${this.issuer}/auth/authorize`,
        token_endpoint: `${this.issuer}/auth/token`,
        jwks_uri: `${this.issuer}/auth/keys`,
        response_types_supported: ['code'],
        response_modes_supported: ['query', 'fragment', 'form_post'],
        subject_types_supported: ['pairwise'],
        id_token_signing_alg_values_supported: ['RS256'],
        scopes_supported: ['openid', 'email', 'name'],
        token_endpoint_auth_methods_supported: ['client_secret_post'],
      });
    }
    if (url.pathname === '/auth/keys') return json(200, this.jwks);
    if (url.pathname === '/auth/authorize' && request.method === 'GET') {
      const q = url.searchParams;
      if (q.get('client_id') !== this.servicesId || q.get('response_type') !== 'code' ||
          q.get('response_mode') !== 'form_post' || q.get('scope') !== 'name email' || !q.get('redirect_uri')) {
        return json(400, { error: 'invalid_request' });
      }
      const hidden = [...q].map(([k, v]) => `<input type="hidden" name="${k}" value="${escape(v)}">`).join('');
      return response.writeHead(200, { 'content-type': 'text/html' }).end(
        `<form method="post" action="/auth/authorize">${hidden}<input name="email" type="email">` +
          '<input name="firstName" type="text"><input name="lastName" type="text"><button>Continue</button></form>',
      );
    }
    if (url.pathname === '/auth/authorize' && request.method === 'POST') {
      const email = body.get('email');
      const code = `c${randomUUID()}`;
      this.codes.set(code, { email, nonce: body.get('nonce'), redirectUri: body.get('redirect_uri') });
      const fields = { code, state: body.get('state') };
      const sub = this.subjectOf(email);
      if (!this.seen.has(sub)) {
        this.seen.add(sub);
        fields.user = JSON.stringify({ name: { firstName: body.get('firstName'), lastName: body.get('lastName') }, email });
      }
      const inputs = Object.entries(fields).map(([k, v]) => `<input type="hidden" name="${k}" value="${escape(v)}">`).join('');
      return response.writeHead(200, { 'content-type': 'text/html' }).end(
        `<form method="post" action="${escape(body.get('redirect_uri'))}">${inputs}</form>` +
          '<script>document.forms[0].submit()</script>',
      );
    }
    if (url.pathname === '/auth/token' && request.method === 'POST') {
      const grant = this.codes.get(body.get('code'));
      this.codes.delete(body.get('code'));
      try {
        const { payload, protectedHeader } = await jose.jwtVerify(body.get('client_secret') ?? '', this.publicKey, {
          issuer: this.teamId, subject: this.servicesId, audience: this.issuer, algorithms: ['ES256'],
        });
        if (protectedHeader.kid !== this.keyId || payload.exp - payload.iat > 15777000) throw new Error('bad secret');
        this.secretsChecked += 1;
      } catch {
        return json(400, { error: 'invalid_client' });
      }
      if (body.get('client_id') !== this.servicesId || !grant || grant.redirectUri !== body.get('redirect_uri')) {
        return json(400, { error: 'invalid_grant' });
      }
      return json(200, {
        access_token: 'a', token_type: 'Bearer', expires_in: 3600, refresh_token: 'r',
        id_token: await this.idToken({ email: grant.email, aud: this.servicesId, nonce: grant.nonce }),
      });
    }
    return json(404, { error: 'not_found' });
  }
}

function escape(value) {
  return String(value).replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;');
}

async function text(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

// A browser as far as sign-in needs one: it follows redirects, keeps cookies per host, and
// submits the first form of a page with the fields it is given (hidden fields as they are). It
// stops at the app's plimzet:// address, at an address `stopAt` picks, or at a page without a
// form (returned as it is). `onPage(url, html)` may name an address to go to instead of the form.
export class Browser {
  constructor() {
    this.cookies = new Map();
  }

  async visit(start, fields = {}, { stopAt, onPage } = {}) {
    let url = new URL(start);
    let request = { method: 'GET' };
    for (let hop = 0; hop < 20; hop++) {
      if (url.protocol === 'plimzet:' || stopAt?.(url)) return { url };
      const jar = this.cookies.get(url.host) ?? new Map();
      const headers = { ...(request.headers ?? {}) };
      if (jar.size) headers.cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
      const response = await fetch(url, { ...request, headers, redirect: 'manual' });
      for (const line of response.headers.getSetCookie()) {
        const [pair] = line.split(';');
        const eq = pair.indexOf('=');
        jar.set(pair.slice(0, eq).trim(), pair.slice(eq + 1));
      }
      this.cookies.set(url.host, jar);
      if (response.status >= 300 && response.status < 400) {
        url = new URL(response.headers.get('location'), url);
        request = { method: 'GET' };
        continue;
      }
      const html = await response.text();
      const elsewhere = onPage?.(url, html);
      if (elsewhere) {
        url = new URL(elsewhere, url);
        request = { method: 'GET' };
        continue;
      }
      const form = /<form[^>]*>([\s\S]*?)<\/form>/i.exec(html);
      if (!form) return { url, status: response.status, html };
      const action = /action="([^"]*)"/i.exec(form[0])?.[1] ?? url.href;
      const values = new URLSearchParams();
      for (const input of form[1].matchAll(/<input([^>]*)>/gi)) {
        const name = /name="([^"]*)"/.exec(input[1])?.[1];
        if (!name) continue;
        const given = /value="([^"]*)"/.exec(input[1])?.[1];
        const value = fields[name] ?? (given === undefined ? '' : unescape(given));
        values.append(name, value);
      }
      url = new URL(unescape(action), url);
      request = { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: values.toString() };
    }
    throw new Error('too many hops');
  }
}

function unescape(value) {
  return value.replaceAll('&quot;', '"').replaceAll('&lt;', '<').replaceAll('&gt;', '>').replaceAll('&amp;', '&');
}

// plimzet-server on the fixture's database with the three providers configured.
export async function startServer({ port, google, generic, apple, appleKeyFile, refreshMin = REFRESH_MIN }) {
  const dir = mkdtempSync(join(tmpdir(), 'plimzet-idp-'));
  const secretFile = join(dir, 'generic-secret');
  writeFileSync(secretFile, `${generic.clientSecret}\n`);
  const args = [
    '--db-url', backendEnv().PLIMZET_TEST_DB, '--listen', `127.0.0.1:${port}`,
    '--jwt-secret', 'identity-test-secret-0123456789-abcdefghijkl', '--pool-size', '2',
    '--google-issuer', google.issuer, '--google-client-id', google.clientId, '--google-client-secret', google.clientSecret,
    '--oidc-name', 'keycloak', '--oidc-issuer', generic.issuer, '--oidc-client-id', generic.clientId,
    '--oidc-client-secret-file', secretFile,
    '--apple-issuer', apple.issuer, '--apple-services-id', apple.servicesId, '--apple-team-id', apple.teamId,
    '--apple-key-id', apple.keyId, '--apple-key-file', appleKeyFile, '--apple-audiences', 'com.example.app',
    '--provider-refresh-min', String(refreshMin),
  ];
  const child = spawn(process.env.PLIMZET_SERVER, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  for (let i = 0; i < 200 && !/^anon key: /m.test(output); i++) {
    if (child.exitCode !== null) throw new Error(`plimzet-server exited: ${output}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const anonKey = /^anon key: (\S+)/m.exec(output)?.[1];
  if (!anonKey) throw new Error(`plimzet-server did not start: ${output}`);
  return {
    url: `http://127.0.0.1:${port}`, anonKey, child, log: () => output,
    stop: async () => { child.kill('SIGTERM'); if (child.exitCode === null) await once(child, 'exit'); },
  };
}

// Everything above, started together.
export async function startAll({ refreshMin = REFRESH_MIN } = {}) {
  const [googlePort, genericPort, applePort, serverPort] = [await freePort(), await freePort(), await freePort(), await freePort()];
  const redirectUri = `http://127.0.0.1:${serverPort}/auth/v1/callback`;
  const google = new OidcProvider({
    port: googlePort, clientId: 'plimzet-google', clientSecret: randomBytes(16).toString('hex'), redirectUri,
    keys: [await signingKey('RS256', 'google-1')],
  });
  const generic = new OidcProvider({
    port: genericPort, clientId: 'plimzet-keycloak', clientSecret: randomBytes(16).toString('hex'), redirectUri,
    keys: [await signingKey('ES256', 'keycloak-1')],
  });
  const team = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const dir = mkdtempSync(join(tmpdir(), 'plimzet-apple-'));
  const appleKeyFile = join(dir, 'AuthKey_KEY123.p8');
  writeFileSync(appleKeyFile, team.privateKey.export({ type: 'pkcs8', format: 'pem' }));
  const apple = new AppleProvider({
    port: applePort, servicesId: 'com.example.web', teamId: 'TEAM123456', keyId: 'KEY123', publicKey: team.publicKey,
  });
  await google.start();
  await apple.start();
  // The generic provider starts later: the tests first see the server find it down.
  const server = await startServer({ port: serverPort, google, generic, apple, appleKeyFile, refreshMin });
  return { google, generic, apple, server };
}
