// The community web site: its sign-in API (authenticate, verify, logout under
// /api/auth/) and its posts API (/api/posts), answering with the statuses and
// bodies a real site of this kind sends.
//
// Scenario section "site":
//   users        [{username, email?, password, uuid?, token?, twoFactorCode?,
//                  ban?: {reason?, as?: "error" | "flag"}, extra?: {...}}]
//                token: a fixed access token (valid across restarts of the
//                world); otherwise each sign-in issues a fresh one.
//                twoFactorCode: the code the second step asks for.
//                ban.as "error" (default) refuses the sign-in with 403
//                user_banned; "flag" signs in with 200 and banned: true.
//   authDisabled true: the API answers every call as switched off (403)
//   posts        [{title, description?, slug?, image?, author?, published_at?, ...}]
//                served as a bare list; a missing url becomes
//                ${site.https}/news/{slug}; fields are passed on as given
//   postsShape   "list" (default) or "data" ({"data": [...]})
//
// GET /_world/received lists the bodies of the API calls it took, oldest first:
// [{path, body}] (the body as text).

const kApiDisabled = {
  status: 'error',
  reason: 'auth_api_disabled',
  message: 'The auth API is not enabled on this website.',
};

function json(status, value) {
  return {
    status,
    headers: { 'content-type': 'application/json' },
    body: Buffer.from(JSON.stringify(value), 'utf8'),
  };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const fold = (text) => String(text ?? '').toLowerCase();

export function createSitePeer(section = {}) {
  const users = (section.users ?? []).map((user, index) => ({ id: index + 1, ...user }));
  const sessions = new Map(); // token -> user
  const received = [];
  let base = '';
  let issued = 0;

  for (const user of users) if (user.token) sessions.set(user.token, user);

  const userObject = (user, token) => ({
    id: user.id,
    username: user.username,
    uuid: user.uuid ?? `00000000-0000-4000-8000-${String(user.id).padStart(12, '0')}`,
    email_verified: true,
    money: 0,
    banned: user.ban?.as === 'flag',
    role: { name: 'Üye', color: '#8b8b8b' },
    created_at: '2026-01-15T10:00:00+00:00',
    access_token: token,
    ...(user.extra ?? {}),
  });

  const findUser = (login) => {
    const wanted = fold(login);
    return users.find((u) => fold(u.username) === wanted || (u.email && fold(u.email) === wanted));
  };

  function authenticate(request) {
    const user = findUser(request.email);
    if (!user || typeof request.password !== 'string' || user.password !== request.password) {
      return json(422, { status: 'error', reason: 'invalid_credentials', message: 'Invalid credentials' });
    }
    if (user.ban && user.ban.as !== 'flag') {
      const refusal = { status: 'error', reason: 'user_banned', message: 'User banned' };
      if (user.ban.reason) refusal.ban_reason = user.ban.reason;
      return json(403, refusal);
    }
    if (user.twoFactorCode) {
      if (request.code === undefined || request.code === '') {
        return json(422, { status: 'pending', reason: '2fa', message: 'You must enter the 2FA code' });
      }
      if (String(request.code) !== user.twoFactorCode) {
        return json(422, { status: 'error', reason: 'invalid_2fa', message: 'Invalid 2FA code' });
      }
    }
    let token = user.token;
    if (!token) {
      issued += 1;
      token = `tok-${user.id}-${issued}-${Math.random().toString(36).slice(2, 10)}`;
      sessions.set(token, user);
    }
    return json(200, userObject(user, token));
  }

  function verify(request) {
    const user = sessions.get(request.access_token);
    if (!user) return json(422, { status: 'error', reason: 'invalid_token', message: 'Invalid token' });
    return json(200, userObject(user, request.access_token));
  }

  function logout(request) {
    const user = sessions.get(request.access_token);
    // A fixed token stays valid: it stands for a session made outside the world.
    if (user && user.token !== request.access_token) sessions.delete(request.access_token);
    return { status: 204, headers: {}, body: Buffer.alloc(0) };
  }

  function posts() {
    const list = (section.posts ?? []).map((post, index) => {
      const slug = post.slug ?? `haber-${index + 1}`;
      return { id: index + 1, slug, url: `${base}/news/${slug}`, ...post };
    });
    return json(200, section.postsShape === 'data' ? { data: list } : list);
  }

  const actions = { authenticate, verify, logout };

  return {
    name: 'site',
    protocols: ['http', 'https'],

    prepare(world) {
      base = world.addresses.site.https;
      return { env: { MH_SITE_URL: base } };
    },

    async answer(req, path) {
      if (req.method === 'GET' && path === '/_world/received') return json(200, received);
      if (req.method === 'GET' && path === '/api/posts') return posts();
      const action = /^\/api\/auth\/([a-z]+)$/.exec(path)?.[1];
      if (!action || !actions[action]) return null;
      if (req.method !== 'POST') return json(405, { message: 'The GET method is not supported for this route.' });
      const text = await readBody(req);
      received.push({ path, body: text });
      if (section.authDisabled) return json(403, kApiDisabled);
      let request;
      try {
        request = JSON.parse(text);
      } catch {
        return json(400, { status: 'error', message: 'The request body is not JSON.' });
      }
      if (request === null || typeof request !== 'object') request = {};
      return actions[action](request);
    },
  };
}
