import type { WelcomeTable } from '../text-tables'

export const zhHK: WelcomeTable = {
  next: '下一步',
  prev: '返回',
  complete: { enter: '進入工作台' },
  fileImportHint: 'Tessellar Studio 正在初始化，完成後即可匯入您的環境範本',
  introLines: [
    '你好！我是 Tessellar Studio，很高興認識你',
    '一個為地理空間研究者打造的工作台',
    '我們幫你理順紛亂的 Conda 環境拓撲',
    '並為你的 Google Earth Engine 算力與帳單劃出清晰可見的邊界',
    '讓你專注於探索與發現，而不是設定環境',
    '現在，讓我們展開你的旅程',
  ],
  privacy: {
    agreeAndContinue: '我已閱讀並同意私隱與用戶條款',
    agreePrefix: '我已閱讀並同意',
    privacyPolicyLabel: '《私隱政策》',
    agreeConjunction: '及',
    userTermsLabel: '《用戶條款》',
    title: '關於私隱，以及我們的約定',
    description:
      '你的地理空間資料與算力憑證是最寶貴的研究資產之一，對它們的保密沒有商量的餘地。我們不用冗長的法律文本，而是把要點寫成三項鄭重的承諾。',
    commitmentsAriaLabel: '三項私隱與資料承諾',
    commitments: [
      {
        label: '承諾一',
        title: '本地優先，零中轉',
        description:
          '你的研究資料、Conda 環境、Google 憑證與成果都保存在這部裝置上。Earth Engine 與 Google Cloud 的流量經 HTTPS 從你的裝置直達 Google，絕不經過我們的任何中轉。我們無法遙距開啟你的檔案，因此請像對待其他本地工作一樣自行做好備份。',
      },
      {
        label: '承諾二',
        title: '最少接觸，流向可審計',
        description:
          '我們不出售資料、不投放廣告、不做行為分析，也不在背後同步任何內容。我們從不收集你的研究資料集或 Google 密碼，也不會自動上載當機或使用統計。Tessellar Studio 唯一主動發起的聯繫，是從其更新伺服器取得公開的版本資訊。Google 登入、套件安裝與意見回饋都從你的裝置直接傳送至相應的服務方，並適用該服務方的條款。',
      },
      {
        label: '承諾三',
        title: '共同維護技術秩序',
        description:
          '你獲得的是個人的、有限的、不可轉讓的軟件使用權，而非軟件的擁有權。未經我們書面許可，請勿對軟件進行逆向工程、規避其保護措施或再分發安裝程式，亦請勿濫用外部服務的介面或配額。品牌、介面與專有程式碼歸我們所有；開源元件遵循其各自的授權條款。你傳送給我們的意見回饋可能會用於改進產品。',
      },
    ],
  },
  changeMachine: {
    title: '從另一部電腦遷移過來？',
    description: '如果你已在舊電腦上匯出換機包（.vqn），可以在這裡校驗。全新開始？直接略過即可。',
    import: '匯入換機包',
    skip: '這是一部新電腦，略過',
    parsing: '正在校驗換機包…',
    parsingTitle: '正在校驗換機包',
    parsingDescription: '繼續之前，我們會檢查檔案完整性與軟件標識。',
    previewTitle: '換機包校驗通過',
    previewDescription: '換機包有效。尚未匯入任何內容：這一步只檢查換機包中包含的內容。',
    previewSummary: '{envs} 個環境 · {templates} 個範本 · {gee} 個 GEE 任務',
    reselect: '選擇其他檔案',
    failedTitle: '換機包未通過校驗',
    failedDescription: '請確認該檔案是透過 Tessellar Studio「一鍵換機」匯出的，或選擇其他檔案。',
    emptyFile: '換機包是空的',
    tooLarge: '換機包超過 32 MiB，無法校驗',
    notReady: '換機包未通過校驗',
  },
  environment: {
    setupFailed: '環境設定失敗。可以重試，或先略過。',
    retry: '重試',
    skip: '暫不安裝，繼續',
    cancel: '取消',
    failureKinds: {
      cancelled: '已按你的要求取消設定。',
      serverError: '下載伺服器傳回錯誤（HTTP {status}）。',
      stalled: '下載停滯：收到 {received} 後再無資料。',
      timedOut: '下載耗時過長，已停止。',
      networkDown: '無法連線至下載伺服器。請檢查網絡後重試。',
      writeFailed: '下載的檔案無法寫入磁碟。',
      toolMissing: '缺少設定所需的程式：{tool}。',
    },
    skipHint: '稍後也可以安裝本機工具鏈：建立環境時會再次提供安裝。',
    description: [
      {
        title: '正在準備一個乾淨、隔離的研究工作區',
        description: [
          '正在下載所需依賴',
          '正在安裝所需依賴',
          '正在建立本地沙盒',
          '這可能需要幾分鐘，不妨去斟杯飲品',
          '正在安全匯入 Google Cloud SDK 核心元件',
          '正在校驗環境設定',
        ],
      },
      { title: '一切就緒', description: [] },
    ],
  },
  login: [
    {
      title: '連接 Google Earth Engine 雲端算力',
      description: '使用你的 Google Cloud 帳戶登入，讓 Tessellar Studio 存取你的 Earth Engine 資料。',
    },
    {
      title: '正在與 Google 完成端對端驗證…',
      description: '請在瀏覽器視窗中完成 Google 官方授權。憑證會直接返回這部裝置，全程在你的本地沙盒內完成。',
    },
    {
      title: '本地算力通道已建立',
      description: '你的 Google 憑證保存在這部裝置上，位於 Tessellar Studio 私有的 Google Cloud 設定中。',
    },
    {
      error_title: '未能與 Google 完成端對端驗證',
    },
  ],
  loginNoToolchain: {
    title: 'Google 登入需要本機工具鏈',
    description:
      '本機工具鏈尚未安裝，因此無法開始 Google 登入。現在安裝，或先逛逛，稍後再登入。',
  },
  loginSkipped: {
    title: '已略過 Google 登入',
    description: '你可以稍後在「設定」的 Google Cloud 中登入。',
  },
  loginActions: {
    start: '連接 Google',
    waiting: '正在等待授權…',
    retry: '重試',
    refresh: '重新整理狀態',
    skip: '先逛逛',
    install: '安裝工具鏈',
  },
  hello: { title: '歡迎回來' },
}
