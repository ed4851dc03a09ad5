import type { Page } from 'playwright-core'

/** A visible text whose colour stands out less than WCAG AA asks against what lies behind it. */
export interface LowContrast {
  text: string
  where: string
  ratio: number
}

/**
 * Every visible text of the page whose contrast against its effective background is below
 * `minimum`: the element's colour (with its alpha and the opacity of its ancestors) laid over the
 * background colours painted beneath it, composited down to the first opaque one (else white).
 * Disabled controls are exempt, as WCAG exempts inactive components.
 */
export function lowContrastTexts(page: Page, minimum = 4.5): Promise<LowContrast[]> {
  return page.evaluate((least) => {
    const canvas = document.createElement('canvas')
    canvas.width = 1
    canvas.height = 1
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!
    type Rgba = [number, number, number, number]
    // Any CSS colour the engine computes (rgb, color(srgb …), oklab …) as 8-bit sRGB and alpha.
    const rgba = (css: string): Rgba => {
      ctx.clearRect(0, 0, 1, 1)
      ctx.fillStyle = '#000'
      ctx.fillStyle = css
      ctx.fillRect(0, 0, 1, 1)
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data
      return [r, g, b, a / 255]
    }
    const over = (top: Rgba, below: Rgba): Rgba => {
      const mix = (i: number) => top[i] * top[3] + below[i] * (1 - top[3])
      return [mix(0), mix(1), mix(2), 1]
    }
    const luminance = ([r, g, b]: Rgba) => {
      const channel = (v: number) => {
        const s = v / 255
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
      }
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
    }
    // What is painted under the element's centre, from the element down (a sliding tab thumb is
    // a sibling, not an ancestor); its ancestors where the centre shows something else.
    const beneath = (element: Element): Element[] => {
      const box = element.getBoundingClientRect()
      const stack = document.elementsFromPoint(box.x + box.width / 2, box.y + box.height / 2)
      const from = stack.indexOf(element)
      if (from >= 0) return stack.slice(from)
      const chain: Element[] = []
      for (let node: Element | null = element; node; node = node.parentElement) chain.push(node)
      return chain
    }
    const background = (element: Element): Rgba => {
      const layers: Rgba[] = []
      for (const node of beneath(element)) {
        const layer = rgba(getComputedStyle(node).backgroundColor)
        if (layer[3] > 0) layers.push(layer)
        if (layer[3] >= 1) break
      }
      return layers.reduceRight<Rgba>((below, layer) => over(layer, below), [255, 255, 255, 1])
    }
    const opacity = (element: Element) => {
      let product = 1
      for (let node: Element | null = element; node; node = node.parentElement) product *= Number(getComputedStyle(node).opacity)
      return product
    }
    const where = (element: Element) => {
      const parts: string[] = []
      for (let node: Element | null = element; node && parts.length < 3; node = node.parentElement) {
        const name = typeof node.className === 'string' && node.className.trim() !== '' ? `.${node.className.trim().split(/\s+/)[0]}` : ''
        parts.unshift(`${node.tagName.toLowerCase()}${name}`)
      }
      return parts.join(' > ')
    }

    const found: { text: string; where: string; ratio: number }[] = []
    for (const element of document.body.querySelectorAll('*')) {
      const own = [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent ?? '').join('').trim()
      if (own === '' || element.closest('svg, script, style, [aria-hidden="true"]')) continue
      if (element.closest(':disabled, [aria-disabled="true"]')) continue
      if (!element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue
      const box = element.getBoundingClientRect()
      if (box.width === 0 || box.height === 0) continue
      const color = rgba(getComputedStyle(element).color)
      color[3] *= opacity(element)
      const behind = background(element)
      const [lighter, darker] = [luminance(over(color, behind)), luminance(behind)].sort((a, b) => b - a)
      const ratio = (lighter + 0.05) / (darker + 0.05)
      if (ratio < least) found.push({ text: own.slice(0, 40), where: where(element), ratio: Math.round(ratio * 100) / 100 })
    }
    return found
  }, minimum)
}
