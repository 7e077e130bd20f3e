// The identity provider of the sign-in tests: oidc-provider (a certified
// OpenID Connect provider) on loopback HTTPS, laid out like the production
// tenant (authorize and token endpoints under the authority path), plus what a
// test needs around it:
//   - the web app's callback page, which forwards the browser's code and state
//     to the module's loopback listener, as the real web app does;
//   - a headless browser that follows the sign-in from the authorize address to
//     that listener, keeping cookies like a browser;
//   - a few POST control endpoints, so a test can drive all of this with the
//     module's own HTTPS client on either platform.
//
// node server.js --port P --authority-path /tenant/policy/oauth2/v2.0
//   --client-id ID --redirect-uri URI --listener-url http://127.0.0.1:31880/callback
//   --cert server.crt --key server.key --ready-file FILE
//   [--untrusted-port P2 --untrusted-cert self.crt --untrusted-key self.key]
// The browser trusts the test CA through NODE_EXTRA_CA_CERTS. The untrusted
// listener serves the same on P2 with a certificate no trusted root vouches for.

import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { parseArgs } from 'node:util';

import Provider from 'oidc-provider';

const { values: opt } = parseArgs({
  options: {
    port: { type: 'string' },
    'authority-path': { type: 'string' },
    'client-id': { type: 'string' },
    'redirect-uri': { type: 'string' },
    'listener-url': { type: 'string' },
    cert: { type: 'string' },
    key: { type: 'string' },
    'ready-file': { type: 'string' },
    'untrusted-port': { type: 'string' },
    'untrusted-cert': { type: 'string' },
    'untrusted-key': { type: 'string' },
  },
});

const port = Number(opt.port);
const authorityPath = opt['authority-path'];
const redirectUri = new URL(opt['redirect-uri']);
const listenerUrl = opt['listener-url'];
const origin = `https://localhost:${port}`;

// The one test account. B2C custom policies put the address in "emails".
const account = { sub: 'trader-1', email: 'trader@example.com', name: 'Test Trader' };

const provider = new Provider(origin + authorityPath, {
  clients: [
    {
      client_id: opt['client-id'],
      token_endpoint_auth_method: 'none',
      application_type: 'web',
      redirect_uris: [redirectUri.href],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    },
  ],
  routes: { authorization: '/authorize', token: '/token', revocation: '/revoke' },
  scopes: ['openid', 'offline_access', 'profile', 'email'],
  claims: { openid: ['sub'], email: ['email'], profile: ['name'] },
  // Like the production tenant: the id token itself carries the e-mail.
  conformIdTokenClaims: false,
  features: {
    devInteractions: { enabled: false },
    revocation: { enabled: true },
  },
  // Public client with PKCE: S256 only, always required.
  pkce: { required: () => true },
  // Like the hosted providers: every refresh hands out a new refresh token
  // and uses up the one redeemed, and a used one that comes back revokes the
  // whole grant (oidc-provider's reuse detection for a consumed refresh
  // token), after which every token of that sign-in fails with invalid_grant.
  // A client that keeps a used refresh token is signed out at its next refresh.
  rotateRefreshToken: true,
  ttl: { AccessToken: 3600, IdToken: 3600, RefreshToken: 86400, Grant: 86400, Session: 86400 },
  cookies: { keys: ['tervanix-oauth-peer-test-only'] },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  async findAccount(ctx, sub) {
    if (sub !== account.sub) return undefined;
    return { accountId: sub, claims: async () => ({ ...account }) };
  },
});
provider.on('server_error', (ctx, err) => console.error('server_error', err));

// The sign-in page: the test user signs in and consents at once.
async function interaction(req, res) {
  const details = await provider.interactionDetails(req, res);
  if (details.prompt.name === 'login') {
    await provider.interactionFinished(req, res, { login: { accountId: account.sub } },
      { mergeWithLastSubmission: false });
    return;
  }
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  if (details.prompt.details.missingOIDCScope) {
    grant.addOIDCScope(details.prompt.details.missingOIDCScope.join(' '));
  }
  if (details.prompt.details.missingOIDCClaims) {
    grant.addOIDCClaims(details.prompt.details.missingOIDCClaims);
  }
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } },
    { mergeWithLastSubmission: true });
}

// A browser without a screen: follows redirects, keeps cookies, and stops at
// the first page that is not a redirect (or, with stopAtListener, at the
// loopback listener's address without visiting it).
async function playBrowser(startUrl, { stopAtListener = false } = {}) {
  const cookies = new Map();
  const visited = [];
  let url = startUrl;
  for (let hop = 0; hop < 20; hop += 1) {
    if (stopAtListener && url.startsWith(listenerUrl)) {
      return { status: 0, url, visited, body: '' };
    }
    visited.push(url);
    const headers = {};
    if (cookies.size) headers.cookie = [...cookies].map(([k, v]) => `${k}=${v}`).join('; ');
    const res = await fetch(url, { redirect: 'manual', headers });
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const eq = pair.indexOf('=');
      cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
    }
    const location = res.headers.get('location');
    if (res.status >= 300 && res.status < 400 && location) {
      await res.arrayBuffer();
      url = new URL(location, url).href;
      continue;
    }
    return { status: res.status, url, visited, body: await res.text() };
  }
  throw new Error('too many redirects');
}

let lastBrowse = { state: 'none' };
let failTokenRequests = [];  // statuses for the next token requests
let redirectTokenTo = '';  // where the next token request is sent on with a 307
let slowTokenReply = null;  // how the next token request is answered, when not as usual
let slowRepliesSending = 0;
let tokenGate = null;  // while set, token requests wait for it
let heldTokenRequests = 0;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function reply(res, status, body, type = 'text/plain') {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// A token reply that is valid JSON from its first byte, so only its pace or
// its size can be held against it.
async function sendSlowly(res, kind, bytes) {
  slowRepliesSending += 1;
  try {
    await sendSlowlyNow(res, kind, bytes);
  } finally {
    slowRepliesSending -= 1;
  }
}

async function sendSlowlyNow(res, kind, bytes) {
  let gone = false;
  res.on('close', () => { gone = true; });
  const head = '{"access_token":"slow","expires_in":3600,"padding":"';
  if (kind === 'trickle') {
    // A piece a second: 2 bytes each for minutes, or as many pieces as make
    // the reply end after `bytes` seconds when that is given.
    const text = head + 'x'.repeat(1000) + '"}';
    const size = bytes > 0 ? Math.ceil(text.length / (bytes + 1)) : 2;
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': text.length });
    for (let at = 0; at < text.length && !gone; at += size) {
      res.write(text.slice(at, at + size));
      if (at + size < text.length) await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  } else {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': bytes + head.length + 2 });
    res.write(head);
    const chunk = Buffer.alloc(65536, 'x');
    let left = bytes;
    while (left > 0 && !gone) {
      const piece = left < chunk.length ? chunk.subarray(0, left) : chunk;
      left -= piece.length;
      if (!res.write(piece)) await new Promise((resolve) => { res.once('drain', resolve); res.once('close', resolve); });
    }
    if (!gone) res.write('"}');
  }
  if (!gone) res.end();
}

const control = {
  // Opens the address in the headless browser and answers at once, like a
  // shell that hands an address to the browser.
  async '/control/browse'(body, res) {
    lastBrowse = { state: 'running' };
    playBrowser(body.trim()).then(
      (outcome) => { lastBrowse = { state: 'done', ...outcome }; },
      (err) => { lastBrowse = { state: 'failed', error: String(err) }; },
    );
    reply(res, 202, 'browsing');
  },
  // The browser's visit up to the listener's address, which is returned.
  async '/control/authorize'(body, res) {
    const outcome = await playBrowser(body.trim(), { stopAtListener: true });
    if (outcome.status !== 0) reply(res, 502, JSON.stringify(outcome), 'application/json');
    else reply(res, 200, outcome.url);
  },
  async '/control/last-browse'(body, res) {
    reply(res, 200, JSON.stringify(lastBrowse), 'application/json');
  },
  // The next token requests get these statuses with a body that is not JSON,
  // like a gateway in front of the provider that is having a bad day.
  async '/control/fail-token'(body, res) {
    failTokenRequests = body.trim().split(/\s+/).filter(Boolean).map(Number);
    reply(res, 200, 'ok');
  },
  // The next token request is answered with a 307 to this address, as a
  // hijacked or misconfigured gateway might: the module must not follow it.
  async '/control/redirect-token'(body, res) {
    redirectTokenTo = body.trim();
    reply(res, 200, 'ok');
  },
  // The next token request gets its 200 head at once and then a body that
  // never ends in time: "trickle" sends 2 bytes a second, "trickle SECONDS"
  // a piece a second until it ends after that many, "huge BYTES" that many
  // bytes as fast as the client takes them. Each stops when the client goes.
  async '/control/slow-token'(body, res) {
    const [kind, bytes] = body.trim().split(/\s+/);
    slowTokenReply = kind === 'trickle' || kind === 'huge' ? { kind, bytes: Number(bytes || 0) } : null;
    reply(res, 200, 'ok');
  },
  // How many such replies are being sent right now.
  async '/control/slow-tokens'(body, res) {
    reply(res, 200, String(slowRepliesSending));
  },
  // "hold" keeps token requests waiting, "release" lets them through: a test
  // can then do things while a sign-in or refresh is under way.
  async '/control/hold-token'(body, res) {
    if (body.trim() === 'hold' && !tokenGate) {
      let release;
      tokenGate = new Promise((resolve) => { release = resolve; });
      tokenGate.release = release;
    } else if (body.trim() === 'release' && tokenGate) {
      tokenGate.release();
      tokenGate = null;
    }
    reply(res, 200, 'ok');
  },
  // How many token requests are waiting at the gate.
  async '/control/held-tokens'(body, res) {
    reply(res, 200, String(heldTokenRequests));
  },
};

const app = provider.callback();
const tls = { cert: readFileSync(opt.cert), key: readFileSync(opt.key) };

async function handle(req, res) {
  try {
    const path = req.url.split('?')[0];
    if (req.method === 'POST' && control[path]) {
      await control[path](await readBody(req), res);
      return;
    }
    if (path.startsWith('/interaction/')) {
      await interaction(req, res);
      return;
    }
    if (req.method === 'GET' && path === redirectUri.pathname) {
      // The web app hands the code and state on to the module's listener.
      const query = req.url.slice(path.length);
      res.writeHead(302, { Location: listenerUrl + query, 'Content-Length': 0 });
      res.end();
      return;
    }
    if (path === authorityPath + '/token' && tokenGate) {
      heldTokenRequests += 1;
      await tokenGate;
      heldTokenRequests -= 1;
    }
    if (path === authorityPath + '/token' && redirectTokenTo) {
      await readBody(req);
      res.writeHead(307, { Location: redirectTokenTo, 'Content-Length': 0 });
      res.end();
      redirectTokenTo = '';
      return;
    }
    if (path === authorityPath + '/token' && slowTokenReply) {
      const { kind, bytes } = slowTokenReply;
      slowTokenReply = null;
      await readBody(req);
      await sendSlowly(res, kind, bytes);
      return;
    }
    if (path === authorityPath + '/token' && failTokenRequests.length) {
      await readBody(req);
      reply(res, failTokenRequests.shift(), 'upstream unavailable');
      return;
    }
    if (path === authorityPath + '/authorize' && !new URL(req.url, origin).searchParams.has('prompt')) {
      // OpenID Connect lets a provider grant offline_access only with
      // prompt=consent, and oidc-provider keeps to that; the production tenant
      // grants it without, so the peer adds the prompt the module never sends.
      req.url += '&prompt=consent';
    }
    if (path.startsWith(authorityPath + '/')) {
      req.originalUrl = req.url;
      req.url = req.url.slice(authorityPath.length);
      app(req, res);
      return;
    }
    reply(res, 404, 'not found');
  } catch (err) {
    console.error(err);
    if (!res.headersSent) reply(res, 500, 'peer error');
  }
}

// "localhost" may resolve to either loopback address first: answer on both,
// and on nothing else.
const listeners = [[tls, port]];
if (opt['untrusted-port']) {
  const untrusted = { cert: readFileSync(opt['untrusted-cert']), key: readFileSync(opt['untrusted-key']) };
  listeners.push([untrusted, Number(opt['untrusted-port'])]);
}
let listening = 0;
for (const [credentials, listenPort] of listeners) for (const host of ['127.0.0.1', '::1']) {
  https.createServer(credentials, handle).listen(listenPort, host, () => {
    listening += 1;
    if (listening === 2 * listeners.length) {
      console.log(`oauth peer on ${origin}${authorityPath}`);
      writeFileSync(opt['ready-file'], String(process.pid));
    }
  });
}
