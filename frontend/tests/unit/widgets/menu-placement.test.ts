import { describe, expect, it } from 'vitest'
import { menuAnchor, placeMenu } from '../../../src/widgets/menu-placement'

const viewport = { width: 1200, height: 720 }
const menu = { width: 160, height: 120 }

describe('context menu placement', () => {
  it.each([
    ['where it fits, at the point', { x: 100, y: 100 }, { left: 100, top: 100 }],
    ['at the bottom-right corner, slid up and left 8 px inside', { x: 1199, y: 719 }, { left: 1032, top: 592 }],
    ['past the top-left corner, 8 px inside', { x: -20, y: 2 }, { left: 8, top: 8 }],
  ])('places a menu opened %s', (_case, wanted, expected) => {
    expect(placeMenu(wanted, menu, viewport)).toEqual(expected)
  })

  it('keeps the 8 px margin on the left when the menu is wider than the window', () => {
    expect(placeMenu({ x: 50, y: 50 }, { width: 2000, height: 10 }, viewport).left).toBe(8)
  })

  it('opens at a button’s right edge 4 px below it, at the pointer without a box', () => {
    const button = { getBoundingClientRect: () => ({ right: 300, bottom: 40, width: 24, height: 24 }) } as unknown as Element
    const hidden = { getBoundingClientRect: () => ({ right: 0, bottom: 0, width: 0, height: 0 }) } as unknown as Element
    expect(menuAnchor(button, { clientX: 5, clientY: 6 })).toEqual({ x: 300, y: 44 })
    expect(menuAnchor(hidden, { clientX: 5, clientY: 6 })).toEqual({ x: 5, y: 6 })
  })
})
