import { afterEach, describe, expect, it } from 'vitest'
import { keepTabInside } from '../../../src/widgets/focus-trap'

afterEach(() => document.body.replaceChildren())

function dialogWith(...labels: string[]): HTMLElement {
  const container = document.createElement('div')
  for (const label of labels) {
    const button = document.createElement('button')
    button.textContent = label
    container.append(button)
  }
  document.body.append(container)
  return container
}

const focusOn = (container: HTMLElement, label: string) =>
  Array.from(container.querySelectorAll('button')).find((button) => button.textContent === label)?.focus()

const press = (container: HTMLElement, init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  keepTabInside(container, event)
  return { focused: document.activeElement?.textContent, prevented: event.defaultPrevented }
}

describe('keepTabInside', () => {
  it.each([
    ['Tab on the last control', 'c', { key: 'Tab', code: 'Tab' }, 'a'],
    ['Shift+Tab on the first control', 'a', { key: 'Tab', code: 'Tab', shiftKey: true }, 'c'],
    // WebKitGTK's Shift+Tab: the desktop's ISO_Left_Tab arrives without a key name.
    ['WebKitGTK\'s Shift+Tab on the first control', 'a', { key: 'Unidentified', code: 'Tab', shiftKey: true }, 'c'],
    ['Tab in the middle', 'a', { key: 'Tab', code: 'Tab' }, 'b'],
  ])('%s goes round inside', (_case, from, init, to) => {
    const container = dialogWith('a', 'b', 'c')
    focusOn(container, from)
    expect(press(container, init)).toEqual({ focused: to, prevented: true })
  })

  it('leaves other keys alone', () => {
    const container = dialogWith('a', 'b')
    focusOn(container, 'a')
    expect(press(container, { key: 'Enter', code: 'Enter' })).toEqual({ focused: 'a', prevented: false })
  })
})
