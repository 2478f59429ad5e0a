// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { collectOpenSource, licenseText, repositoryUrl } from '../plugins/openSourceList'

describe('repository addresses', () => {
  const cases: [unknown, string][] = [
    [{ type: 'git', url: 'git+https://github.com/vuejs/core.git' }, 'https://github.com/vuejs/core'],
    [{ type: 'git', url: 'git://github.com/cure53/DOMPurify.git' }, 'https://github.com/cure53/DOMPurify'],
    ['git@github.com:markedjs/marked.git', 'https://github.com/markedjs/marked'],
    ['ssh://git@github.com/a/b.git', 'https://github.com/a/b'],
    ['github:iamkun/dayjs', 'https://github.com/iamkun/dayjs'],
    ['gitlab:group/proj', 'https://gitlab.com/group/proj'],
    ['tusen-ai/naive-ui', 'https://github.com/tusen-ai/naive-ui'],
    ['https://github.com/a/b/', 'https://github.com/a/b'],
    [{ url: 'svn://example.org/x' }, ''],
    [undefined, ''],
    [{}, ''],
  ]
  it.each(cases)('%j reads %j', (field, url) => expect(repositoryUrl(field)).toBe(url))
})

describe('licence texts', () => {
  it.each([
    [{ license: 'MIT' }, 'MIT'],
    [{ license: '(MPL-2.0 OR Apache-2.0)' }, '(MPL-2.0 OR Apache-2.0)'],
    [{ license: { type: 'BSD-3-Clause' } }, 'BSD-3-Clause'],
    [{ licenses: [{ type: 'MIT' }, { type: 'Apache-2.0' }] }, 'MIT OR Apache-2.0'],
    [{}, ''],
  ])('%j reads %j', (manifest, text) => expect(licenseText(manifest)).toBe(text))
})

describe('the production dependency tree', () => {
  let root = ''
  afterEach(() => rmSync(root, { recursive: true, force: true }))

  function pkg(dir: string, manifest: object) {
    mkdirSync(dir, { recursive: true })
    writeFileSync(path.join(dir, 'package.json'), JSON.stringify(manifest))
  }

  it('follows dependencies as Node resolves them and leaves out development ones', () => {
    root = mkdtempSync(path.join(tmpdir(), 'pq-oss-'))
    const nm = path.join(root, 'node_modules')
    pkg(root, {
      name: 'app',
      version: '1.0.0',
      license: 'MIT',
      repository: 'github:me/app',
      author: 'A. Author <a@example.org> (https://a.example.org)',
      contributors: [{ name: 'B. Helper' }],
      dependencies: { ui: '^2.0.0', tiny: '~1.1.0', '@types/tiny': '^1.0.0', missing: '^9.0.0' },
      devDependencies: { tester: '^5.0.0' },
    })
    pkg(path.join(nm, 'ui'), {
      name: 'ui', version: '2.3.0', license: 'MIT', repository: { url: 'git+https://github.com/x/ui.git' },
      dependencies: { tiny: '^1.0.0', shared: '^3.0.0' }, optionalDependencies: { extra: '*' },
    })
    // ui asks for tiny 1.x again and for shared 3.x, which it keeps in its own node_modules
    pkg(path.join(nm, 'ui', 'node_modules', 'shared'), { name: 'shared', version: '3.1.0', license: 'ISC', dependencies: { ui: '^2.0.0' } })
    pkg(path.join(nm, 'shared'), { name: 'shared', version: '1.0.0', license: 'ISC' })
    pkg(path.join(nm, 'tiny'), { name: 'tiny', version: '1.1.4', licenses: [{ type: 'BSD-2-Clause' }], homepage: 'https://tiny.example.org' })
    pkg(path.join(nm, '@types', 'tiny'), { name: '@types/tiny', version: '1.0.0', license: 'MIT' })
    pkg(path.join(nm, 'tester'), { name: 'tester', version: '5.0.0', license: 'MIT' })

    const facts = collectOpenSource(root + path.sep)
    expect(facts.project).toEqual({
      name: 'app', version: '1.0.0', license: 'MIT', repository: 'https://github.com/me/app',
      authors: ['A. Author', 'B. Helper'],
    })
    expect(facts.components).toEqual([
      { name: 'shared', version: '3.1.0', range: '^3.0.0', license: 'ISC', repository: '' },
      { name: 'tiny', version: '1.1.4', range: '~1.1.0 || ^1.0.0', license: 'BSD-2-Clause', repository: 'https://tiny.example.org' },
      { name: 'ui', version: '2.3.0', range: '^2.0.0', license: 'MIT', repository: 'https://github.com/x/ui' },
    ])
  })

  it('describes the page as built here', () => {
    const web = path.resolve(__dirname, '..')
    const facts = collectOpenSource(web)
    const manifest = JSON.parse(readFileSync(path.join(web, 'package.json'), 'utf8'))
    for (const [name, range] of Object.entries(manifest.dependencies)) {
      expect(facts.components).toContainEqual(expect.objectContaining({ name, range: expect.stringContaining(String(range)) }))
    }
    const names = facts.components.map((c) => c.name)
    for (const tool of Object.keys(manifest.devDependencies)) expect(names).not.toContain(tool)
    expect(facts.components.find((c) => c.name === 'vue')).toMatchObject({ license: 'MIT', repository: 'https://github.com/vuejs/core' })
    expect(facts.components.every((c) => c.license !== '')).toBe(true)
  })
})
