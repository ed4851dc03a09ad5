import { mkdtemp, readFile, rm } from 'node:fs/promises'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { chromium, type BrowserContext } from 'playwright-core'
import { inject } from 'vitest'
import { FEEDBACK_FIXTURE, WORKSPACE_FIXTURE } from './build-page'

// Debian's headless shell of chromium with the flags every page test uses; never a downloaded
// browser. The headless shell opens a page at two thirds of the full browser's CPU.
const CHROMIUM = '/usr/bin/chromium-headless-shell'
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  // Every page of a test file in one renderer, rastered on the CPU: a fresh renderer per page and
  // the software GL raster cost the page tests two thirds more CPU.
  '--renderer-process-limit=1',
  '--disable-site-isolation-trials',
  '--disable-gpu-rasterization',
]

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.mp3': 'audio/mpeg',
}

/** Serves the built page from a sub-folder, as the shell's scheme serves it, on loopback. */
function serveDist(dist: string): Promise<{ server: Server; url: string }> {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)
    const relative = normalize(path.replace(/^\/app\/?/, '/')).replace(/^\/+/, '') || 'index.html'
    const file = join(dist, relative)
    if (!file.startsWith(dist)) {
      response.writeHead(403).end()
      return
    }
    try {
      const body = await readFile(file)
      response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address ? address.port : 0
      done({ server, url: `http://127.0.0.1:${port}/app/index.html` })
    })
  })
}

export interface Harness {
  url: string
  /** The same page with stand-ins in the regions of views that other work delivers. */
  workspaceUrl: string
  /** The feedback page alone, as the workspace hosts it. */
  feedbackUrl: string
  context: BrowserContext
  /** Every request the page made to a host other than the test server. */
  foreignRequests: string[]
  close(): Promise<void>
}

/**
 * The headless shell composites on the CPU, where every backdrop blur under a dialog costs each
 * frame 100-200 ms, and a click waits for several frames: beside a build, one dialog's test ran past
 * its limit. No test looks at the blur, and the application draws none without a graphics
 * processor either.
 */
function dropBackdropBlur(): void {
  const style = document.createElement('style')
  style.textContent = '*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important }'
  document.addEventListener('DOMContentLoaded', () => document.head.append(style))
}

/** The page built for this run, served to a browser of this test file's own. */
export async function startHarness(): Promise<Harness> {
  const dist = inject('pageDist')
  const { server, url } = await serveDist(dist)
  const profile = await mkdtemp(join(tmpdir(), 'tessellar-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  })
  await context.addInitScript(dropBackdropBlur)
  const origin = new URL(url).origin
  const foreignRequests: string[] = []
  context.on('request', (request) => {
    if (!request.url().startsWith(origin)) foreignRequests.push(request.url())
  })
  return {
    url,
    workspaceUrl: url.replace(/index\.html$/, WORKSPACE_FIXTURE),
    feedbackUrl: url.replace(/index\.html$/, FEEDBACK_FIXTURE),
    context,
    foreignRequests,
    async close() {
      await context.close()
      await new Promise((done) => server.close(done))
      await rm(profile, { recursive: true, force: true })
    },
  }
}
