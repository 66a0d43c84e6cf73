// The mod catalogue's public API (version 2) as far as the launcher uses it:
// search, a project's versions, versions by file digest and projects by id,
// plus the files the versions name. Answers carry the keys the public API
// description gives them, the launcher reads only some.
//
// Scenario section "catalogue":
//   prefix     the API's path prefix (default /v2); the base handed to the
//              launcher is <https address><prefix>
//   urlScheme  "https" (default) or "http": the listener file URLs name
//   projects   [{id, slug?, title?, description?, author?, downloads?,
//                icon_url? (null: none), project_type? ("mod", "resourcepack",
//                "shader"), categories?, hit? (laid over the search hit; a
//                key set to "$absent" is removed), versions: [version]}]
//   version    {id, name?, version_number?, game_versions?, loaders?,
//               files: [file]} or {raw: anything} served as it stands
//   file       {filename, primary?, content (see lib/bytes.mjs), or
//               jar: {path: content} (a zip made of those entries), url?,
//               upperSha1? (the digest in upper case) and hashes? (laid over
//               the real ones, for deliberate faults)}
//   extraHits  values appended to every search's hits as they stand
//
// Test routes beside the API: GET <prefix>/__bodies gives the bodies of the
// POSTs received, oldest first; DELETE of it, or the world's reset, forgets them.
import { contentOf, sha1 } from '../lib/bytes.mjs';
import { makeZip } from '../lib/zip.mjs';

const kLimitCap = 100;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function json(status, value) {
  return {
    status,
    headers: { 'content-type': 'application/json' },
    body: Buffer.from(JSON.stringify(value), 'utf8'),
  };
}

function parseJsonParam(text) {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function layOver(base, patch) {
  const out = { ...base };
  for (const [key, value] of Object.entries(patch ?? {})) {
    if (value === '$absent') delete out[key];
    else out[key] = value;
  }
  return out;
}

export function createCataloguePeer(section = {}) {
  const prefix = section.prefix ?? '/v2';
  const files = new Map(); // path -> Buffer
  const projects = [];
  const bodies = [];

  function fileBody(file, seed) {
    if (file.jar) {
      const entries = Object.entries(file.jar).map(([name, entry]) => ({
        name, data: contentOf(entry, `${seed}/${name}`),
      }));
      return makeZip(entries);
    }
    return contentOf(file.content ?? { size: 64 }, seed);
  }

  function buildVersion(project, version, base) {
    if (version.raw !== undefined) return { raw: version.raw };
    const built = (version.files ?? []).map((file, index) => {
      const body = fileBody(file, `${project.id}/${version.id}/${file.filename}`);
      const path = `/files/${encodeURIComponent(project.id)}/${encodeURIComponent(version.id)}/${index}/${encodeURIComponent(String(file.filename))}`;
      files.set(path, body);
      return {
        hashes: {
          sha1: file.upperSha1 ? sha1(body).toUpperCase() : sha1(body),
          sha512: 'f'.repeat(128),
          ...(file.hashes ?? {}),
        },
        url: file.url ?? `${base}${path}`,
        filename: file.filename,
        primary: file.primary ?? false,
        size: body.length,
        file_type: null,
      };
    });
    return {
      game_versions: version.game_versions ?? ['1.21.4'],
      loaders: version.loaders ?? (project.project_type === 'mod' ? ['fabric'] : ['minecraft']),
      id: version.id,
      project_id: project.id,
      author_id: 'AUTH0R01',
      featured: false,
      name: version.name ?? `${project.title} ${version.version_number ?? version.id}`,
      version_number: version.version_number ?? version.id,
      changelog: '',
      date_published: '2026-11-02T10:00:00Z',
      downloads: 10,
      version_type: 'release',
      status: 'listed',
      files: built,
      dependencies: [],
    };
  }

  function hitOf(project) {
    const hit = {
      project_id: project.id,
      project_type: project.project_type,
      slug: project.slug,
      author: project.author,
      title: project.title,
      description: project.description,
      categories: project.categories,
      display_categories: project.categories,
      versions: ['1.21.4'],
      downloads: project.downloads,
      follows: 3,
      icon_url: project.icon_url ?? '',
      date_created: '2026-01-05T09:00:00Z',
      date_modified: '2026-11-02T10:00:00Z',
      latest_version: '1.21.4',
      license: 'MIT',
      client_side: 'required',
      server_side: 'optional',
      gallery: [],
      featured_gallery: null,
      color: 8703084,
    };
    return layOver(hit, project.hit);
  }

  function projectOf(project) {
    return {
      id: project.id,
      slug: project.slug,
      project_type: project.project_type,
      team: 'TEAM0001',
      title: project.title,
      description: project.description,
      body: '',
      categories: project.categories,
      client_side: 'required',
      server_side: 'optional',
      status: 'approved',
      downloads: project.downloads,
      followers: 3,
      icon_url: project.icon_url,
      game_versions: ['1.21.4'],
      loaders: project.project_type === 'mod' ? ['fabric'] : ['minecraft'],
      versions: project.versions.map((v) => v.built.id ?? null).filter(Boolean),
      license: { id: 'MIT', name: 'MIT License', url: null },
      gallery: [],
    };
  }

  // A project without versions of its own counts as made for 1.21.4.
  function gameVersionsOf(project) {
    const listed = project.versions.filter((v) => v.built.raw === undefined);
    if (listed.length === 0) return project.game_versions ?? ['1.21.4'];
    return listed.flatMap((v) => v.built.game_versions);
  }

  function facetsMatch(project, facets) {
    // Each inner list is an OR of "key:value" texts; the lists are ANDed.
    return facets.every((any) => Array.isArray(any) && any.some((item) => {
      const [key, ...rest] = String(item).split(':');
      const value = rest.join(':');
      if (key === 'project_type') return project.project_type === value;
      if (key === 'versions') return gameVersionsOf(project).includes(value);
      if (key === 'categories') {
        return (project.categories ?? []).includes(value)
          || project.versions.some((v) => (v.built.loaders ?? []).includes(value));
      }
      return false;
    }));
  }

  function search(params) {
    const query = (params.get('query') ?? '').toLocaleLowerCase('tr-TR');
    const facets = parseJsonParam(params.get('facets')) ?? [];
    if (facets === undefined || !Array.isArray(facets)) {
      return json(400, { error: 'invalid_input', description: 'Error while parsing facets' });
    }
    const offset = Number.parseInt(params.get('offset') ?? '0', 10) || 0;
    const limit = Math.min(Number.parseInt(params.get('limit') ?? '10', 10) || 10, kLimitCap);
    const found = projects.filter((p) => facetsMatch(p, facets)).filter((p) => query === ''
      || [p.title, p.slug, p.description].some((t) => String(t ?? '').toLocaleLowerCase('tr-TR').includes(query)));
    found.sort((a, b) => (b.downloads ?? 0) - (a.downloads ?? 0));
    const hits = found.slice(offset, offset + limit).map(hitOf).concat(section.extraHits ?? []);
    return json(200, { hits, offset, limit, total_hits: found.length });
  }

  function versions(idOrSlug, params) {
    const project = projects.find((p) => p.id === idOrSlug || p.slug === idOrSlug);
    if (!project) return json(404, { error: 'not_found', description: 'the requested project was not found' });
    const gameVersions = parseJsonParam(params.get('game_versions'));
    const loaders = parseJsonParam(params.get('loaders'));
    if (gameVersions === undefined || loaders === undefined) {
      return json(400, { error: 'invalid_input', description: 'Error while parsing the query' });
    }
    const list = [];
    for (const v of project.versions) {
      if (v.built.raw !== undefined) {
        list.push(v.built.raw);
        continue;
      }
      if (gameVersions && !gameVersions.every((g) => v.built.game_versions.includes(g))) continue;
      if (loaders && !loaders.some((l) => v.built.loaders.includes(l))) continue;
      list.push(v.built);
    }
    return json(200, list);
  }

  function versionFiles(bodyText) {
    let request;
    try {
      request = JSON.parse(bodyText);
    } catch {
      return json(400, { error: 'invalid_input', description: 'Error while parsing the body' });
    }
    if (!Array.isArray(request?.hashes) || (request.algorithm ?? 'sha1') !== 'sha1') {
      return json(400, { error: 'invalid_input', description: 'hashes and algorithm sha1 expected' });
    }
    const out = {};
    for (const hash of request.hashes) {
      for (const project of projects) {
        for (const v of project.versions) {
          if (v.built.raw !== undefined) continue;
          if (v.built.files.some((f) => String(f.hashes.sha1).toLowerCase() === String(hash).toLowerCase())) out[hash] = v.built;
        }
      }
    }
    return json(200, out);
  }

  function projectsById(params) {
    const ids = parseJsonParam(params.get('ids'));
    if (!Array.isArray(ids)) {
      return json(400, { error: 'invalid_input', description: 'ids must be a list of texts' });
    }
    return json(200, projects.filter((p) => ids.includes(p.id) || ids.includes(p.slug)).map(projectOf));
  }

  return {
    name: 'catalogue',
    protocols: ['http', 'https'],

    prepare(world) {
      const listener = world.addresses.catalogue;
      const fileBase = listener[section.urlScheme ?? 'https'];
      for (const given of world.expandDeep(section.projects ?? [])) {
        const project = {
          slug: given.id.toLowerCase(),
          title: given.id,
          description: '',
          author: 'someone',
          downloads: 0,
          project_type: 'mod',
          categories: given.project_type === undefined || given.project_type === 'mod' ? ['fabric'] : [],
          icon_url: null,
          ...given,
        };
        project.versions = (given.versions ?? []).map((v) => ({ built: buildVersion(project, v, fileBase) }));
        projects.push(project);
      }
      return { env: { MH_CATALOGUE_URL: `${listener.https}${prefix}` } };
    },

    // The world's reset forgets the POST bodies too.
    reset() {
      bodies.length = 0;
    },

    async answer(req, path) {
      const params = new URL(req.url, 'http://127.0.0.1').searchParams;
      const file = files.get(path);
      if (file && (req.method === 'GET' || req.method === 'HEAD')) {
        return { status: 200, headers: { 'content-type': 'application/java-archive' }, body: file };
      }
      if (!path.startsWith(`${prefix}/`)) return null;
      const route = path.slice(prefix.length);
      if (route === '/__bodies') {
        if (req.method === 'DELETE') bodies.length = 0;
        return json(200, bodies);
      }
      if (req.method === 'POST' && route === '/version_files') {
        const body = (await readBody(req)).toString('utf8');
        bodies.push({ path, contentType: req.headers['content-type'] ?? null, body });
        return versionFiles(body);
      }
      if (req.method !== 'GET') return null;
      if (route === '/search') return search(params);
      if (route === '/projects') return projectsById(params);
      const match = /^\/project\/([^/]+)\/version$/.exec(route);
      if (match) return versions(decodeURIComponent(match[1]), params);
      return null;
    },
  };
}
