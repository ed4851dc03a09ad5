import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import FailureNotice from '../../../../src/views/widgets/failure-notice.vue'

enableAutoUnmount(afterEach)

describe('failure notice', () => {
  it('tells the headline and keeps the core\'s words behind a closed toggle', () => {
    const notice = mount(FailureNotice, {
      props: { headline: 'The download stalled.', details: '下载停滞\ncurl: (28)', detailsLabel: 'Details' },
    })
    expect(notice.get('[role="alert"] .failure-notice__headline').text()).toBe('The download stalled.')
    const toggle = notice.get('details')
    expect(toggle.attributes('open')).toBeUndefined()
    expect(toggle.get('summary').text()).toBe('Details')
    expect(toggle.get('pre').text()).toBe('下载停滞\ncurl: (28)')
  })

  it('has no toggle when there is nothing behind it', () => {
    const notice = mount(FailureNotice, { props: { headline: 'Cancelled.' } })
    expect(notice.find('details').exists()).toBe(false)
  })
})
