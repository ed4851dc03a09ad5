// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { MAIN_CATALOGUE, textAt } from '../../../src/i18n/text-tables'
import { signInFailureKind, signInFailureText, type SignInFailureKind } from '../../../src/welcome/sign-in-failure'

describe('the kind of a failed sign-in, read from the core’s words', () => {
  it.each<[string, string, SignInFailureKind]>([
    ['the user cancelled', '已取消 Google 登录', 'cancelled'],
    ['the consent page was cancelled', 'Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) (missing_code) Missing code parameter in response.', 'consentRefused'],
    ['access was refused', 'Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) (access_denied) The user denied access.', 'consentRefused'],
    ['the tool is missing', 'gcloud 运行遭遇阻碍。详情: 未找到 gcloud: /home/u/env/google-cloud-sdk/bin/gcloud', 'toolMissing'],
    ['the interpreter is missing', 'Conda 遭遇阻碍。详情: 未找到 Python 沙箱: /home/u/env/env/bin/python', 'toolMissing'],
    ['the token host is unreachable', "Google ADC 登录失败，退出码: Some(1)；ERROR: There was a problem refreshing your current auth tokens: HTTPSConnectionPool(host='oauth2.googleapis.com', port=443): Max retries exceeded with url: /token (Caused by NameResolutionError(\"...\"))", 'network'],
    ['the connection was refused', "ERROR: HTTPConnectionPool(host='127.0.0.1', port=9): Failed to establish a new connection: [Errno 111] Connection refused", 'network'],
    ['no browser on the desktop', 'gcloud 运行遭遇阻碍。详情: gcloud 无法打开浏览器完成登录：未找到图形桌面或可用的浏览器', 'noBrowser'],
    ['the browser wait ran out', '浏览器授权未在时限内完成，已结束 gcloud 登录', 'timedOut'],
    ['no address in time', 'gcloud 运行遭遇阻碍。详情: 等待 gcloud 授权链接超时', 'timedOut'],
    ['a sign-in runs already', 'gcloud 运行遭遇阻碍。详情: 已有 Google 登录流程正在进行', 'busy'],
    ['a sign-out runs', 'gcloud 运行遭遇阻碍。详情: Google 退出进行中，请稍后再登录', 'busy'],
    ['Google refused the code', 'Google ADC 登录失败，退出码: Some(1)；ERROR: (gcloud.auth.application-default.login) invalid_grant: Bad Request', 'rejected'],
    ['no credentials afterwards', '登录流程结束，但未检测到有效 ADC', 'noCredentials'],
    ['anything else', 'Google ADC 登录失败，退出码: Some(2)', 'other'],
    ['nothing said', '', 'other'],
  ])('%s', (_case, reason, kind) => {
    expect(signInFailureKind(reason)).toBe(kind)
  })

  it('has a sentence for every kind in every language, and only the network kind speaks of the network', () => {
    const kinds: SignInFailureKind[] = ['cancelled', 'consentRefused', 'toolMissing', 'network', 'noBrowser', 'timedOut', 'busy', 'rejected', 'noCredentials', 'other']
    for (const catalogue of Object.values(MAIN_CATALOGUE)) {
      for (const kind of kinds) {
        const sentence = textAt(catalogue, signInFailureText(kind))
        expect(sentence, kind).toBeTruthy()
        if (kind !== 'network') expect(sentence).not.toMatch(/network|网络|網絡|red\b|réseau/i)
      }
    }
  })
})
