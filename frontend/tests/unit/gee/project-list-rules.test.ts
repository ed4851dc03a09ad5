// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { GeeOrganizationSummary } from '../../../src/api'
import {
  creationOutcome,
  isProductCreated,
  organizationState,
  shouldReopenRegistration,
  visibleProjects,
} from '../../../src/gee/project-list-rules'

const org = (id: string, canCreateProjects: boolean): GeeOrganizationSummary => ({
  organizationId: id,
  displayName: `Org ${id}`,
  directoryCustomerId: null,
  canCreateProjects,
})

describe('listed projects', () => {
  it('drops projects on their way out, whatever their case and padding, and keeps a blank state', () => {
    const states = ['ACTIVE', ' delete_requested ', 'DELETED', null, '', 'UNKNOWN']
    const listed = visibleProjects(states.map((lifecycleState, index) => ({ lifecycleState, index })))
    expect(listed.map((project) => project.index)).toEqual([0, 3, 4, 5])
    expect(visibleProjects(undefined)).toEqual([])
  })

  it.each([
    ['the flag', { createdByTessellar: true, labels: {} }, true],
    ['the purpose label', { createdByTessellar: false, labels: { 'tessellar-purpose': 'noncommercial' } }, true],
    ['another product label', { createdByTessellar: false, labels: { 'tessellar-owner': 'x' } }, true],
    ['a label merely containing the word', { createdByTessellar: false, labels: { 'my-tessellar': 'x' } }, false],
    ['neither', { createdByTessellar: false, labels: { env: 'prod' } }, false],
  ])('is product-created by %s: %s', (_case, project, created) => {
    expect(isProductCreated(project)).toBe(created)
  })
})

describe('the organisation answer', () => {
  it.each([
    ['no organisations and no stated permission may create', { organization: null, organizations: [] }, null, true],
    ['a stated permission holds', { organization: org('1', true), organizations: [org('1', true)], canCreateProjects: false }, '1', false],
    ['without a statement the active organisation decides', { organization: org('1', true), organizations: [org('1', true)] }, '1', true],
    ['an organisation without an id is none and cannot create', { organization: org(' ', true), organizations: [org('1', true)] }, null, false],
    ['a list that is not a list counts as empty', { organization: null, organizations: 'x' }, null, true],
  ])('%s', (_case, answer, activeId, canCreate) => {
    const state = organizationState(answer)
    expect(state.organization?.organizationId ?? null).toBe(activeId)
    expect(state.canCreateProjects).toBe(canCreate)
  })
})

describe('a finished creation', () => {
  it.each([
    ['waits for its registration', { projectId: 'p-1', isFirstFinished: true, isRegistered: false, registrationUrl: ' https://r ' }, true, 'https://r'],
    ['is complete when registered', { projectId: 'p-1', isFirstFinished: true, isRegistered: true, registrationUrl: '' }, false, ''],
    ['reads snake_case fields', { project_id: 'p-1', is_first_finished: true, is_registered: false, registration_url: 'https://s' }, true, 'https://s'],
  ])('%s', (_case, result, awaiting, url) => {
    expect(creationOutcome(result)).toEqual({ projectId: 'p-1', awaitingRegistration: awaiting, registrationUrl: url })
  })

  it('has no project id without a result', () => {
    expect(creationOutcome(null)).toEqual({ projectId: null, awaitingRegistration: false, registrationUrl: '' })
  })

  it.each([
    ['', true], ['NOT_REGISTERED', true], [' REGISTRATION_STATE_UNSPECIFIED ', true], [undefined, true],
    ['PENDING_APPROVAL', false], ['REGISTERED', false],
  ])('reopens the registration page for state %j: %s', (state, reopen) => {
    expect(shouldReopenRegistration(state)).toBe(reopen)
  })
})
