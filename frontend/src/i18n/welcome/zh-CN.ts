import type { WelcomeTable } from '../text-tables'

export const zhCN: WelcomeTable = {
  next: '下一步',
  prev: '返回',
  complete: { enter: '进入工作台' },
  fileImportHint: 'Tessellar Studio 正在初始化，完成后即可导入您的环境模版',
  introLines: [
    '你好！我是 Tessellar Studio，很高兴认识你',
    '一个为地理空间研究者打造的工作台',
    '我们帮你理清纷乱的 Conda 环境拓扑',
    '并为你的 Google Earth Engine 算力与账单划出清晰可见的边界',
    '让你专注于探索与发现，而不是配置环境',
    '现在，让我们开启你的旅程',
  ],
  privacy: {
    agreeAndContinue: '我已阅读并同意隐私与用户条款',
    agreePrefix: '我已阅读并同意',
    privacyPolicyLabel: '《隐私政策》',
    agreeConjunction: '与',
    userTermsLabel: '《用户条款》',
    title: '关于隐私，以及我们的约定',
    description:
      '你的地理空间数据与算力凭证是最宝贵的研究资产之一，对它们的保密没有商量的余地。我们不用长篇的法律文本，而是把要点写成三项郑重的承诺。',
    commitmentsAriaLabel: '三项隐私与数据承诺',
    commitments: [
      {
        label: '承诺一',
        title: '本地优先，零中转',
        description:
          '你的研究数据、Conda 环境、Google 凭证与成果都保存在这台设备上。Earth Engine 与 Google Cloud 的流量经 HTTPS 从你的设备直达 Google，绝不经过我们的任何中转。我们无法远程打开你的文件，因此请像对待其他本地工作一样自行做好备份。',
      },
      {
        label: '承诺二',
        title: '最少接触，流向可审计',
        description:
          '我们不出售数据、不投放广告、不做行为分析，也不在背后同步任何内容。我们从不收集你的研究数据集或 Google 密码，也不会自动上传崩溃或使用统计。Tessellar Studio 唯一主动发起的联系，是从其更新服务器获取公开的版本信息。Google 登录、软件包安装与反馈都从你的设备直接发往相应的服务方，并适用该服务方的条款。',
      },
      {
        label: '承诺三',
        title: '共同维护技术秩序',
        description:
          '你获得的是个人的、有限的、不可转让的软件使用权，而非软件的所有权。未经我们书面许可，请勿对软件进行逆向工程、规避其保护措施或再分发安装包，也请勿滥用外部服务的接口或配额。品牌、界面与专有代码归我们所有；开源组件遵循其各自的许可证。你发送给我们的反馈可能被用于改进产品。',
      },
    ],
  },
  changeMachine: {
    title: '从另一台电脑迁移过来？',
    description: '如果你已在旧电脑上导出换机包（.vqn），可以在这里校验。全新开始？直接跳过即可。',
    import: '导入换机包',
    skip: '这是一台新电脑，跳过',
    parsing: '正在校验换机包…',
    parsingTitle: '正在校验换机包',
    parsingDescription: '继续之前，我们会检查文件完整性与软件标识。',
    previewTitle: '换机包校验通过',
    previewDescription: '换机包有效。尚未导入任何内容：这一步只检查换机包中包含的内容。',
    previewSummary: '{envs} 个环境 · {templates} 个模版 · {gee} 个 GEE 任务',
    reselect: '选择其他文件',
    failedTitle: '换机包未通过校验',
    failedDescription: '请确认该文件是通过 Tessellar Studio「一键换机」导出的，或选择其他文件。',
    emptyFile: '换机包为空',
    tooLarge: '换机包超过 32 MiB，无法校验',
    notReady: '换机包未通过校验',
  },
  environment: {
    setupFailed: '环境配置失败。可以重试，或先跳过。',
    retry: '重试',
    skip: '暂不安装，继续',
    cancel: '取消',
    failureKinds: {
      cancelled: '已按您的要求取消配置。',
      serverError: '下载服务器返回了错误（HTTP {status}）。',
      stalled: '下载停滞：收到 {received} 后再无数据。',
      timedOut: '下载耗时过长，已停止。',
      networkDown: '无法连接下载服务器。请检查网络后重试。',
      writeFailed: '下载的文件无法写入磁盘。',
      toolMissing: '缺少配置所需的程序：{tool}。',
    },
    skipHint: '稍后也可以安装本地工具链：创建环境时会再次提供安装。',
    description: [
      {
        title: '正在准备一个干净、隔离的研究工作区',
        description: [
          '正在下载所需依赖',
          '正在安装所需依赖',
          '正在构建本地沙箱',
          '这可能需要几分钟，不妨去倒杯喝的',
          '正在安全导入 Google Cloud SDK 核心组件',
          '正在校验环境配置',
        ],
      },
      { title: '一切就绪', description: [] },
    ],
  },
  login: [
    {
      title: '连接 Google Earth Engine 云端算力',
      description: '使用你的 Google Cloud 账号登录，以便 Tessellar Studio 访问你的 Earth Engine 数据。',
    },
    {
      title: '正在与 Google 完成端到端验证…',
      description: '请在浏览器窗口中完成 Google 官方授权。凭证会直接返回这台设备，全程在你的本地沙箱内完成。',
    },
    {
      title: '本地算力通道已建立',
      description: '你的 Google 凭证保存在这台设备上，位于 Tessellar Studio 私有的 Google Cloud 配置中。',
    },
    {
      error_title: '未能与 Google 完成端到端验证',
    },
  ],
  loginNoToolchain: {
    title: 'Google 登录需要本地工具链',
    description:
      '本地工具链尚未安装，因此无法开始 Google 登录。现在安装，或先逛逛，稍后再登录。',
  },
  loginSkipped: {
    title: '已跳过 Google 登录',
    description: '你可以稍后在「设置」的 Google Cloud 中登录。',
  },
  loginActions: {
    start: '连接 Google',
    waiting: '正在等待授权…',
    retry: '重试',
    refresh: '刷新状态',
    skip: '先逛逛',
    install: '安装工具链',
  },
  hello: { title: '欢迎回来' },
}
