// The Google account the settings view shows in the preview: three organisations, one of them
// with nested folders, some of which cannot take new projects.
export const PREVIEW_ACCOUNT = {
  account: 'ada.researcher@terra-lab.example',
  username: 'Ada Researcher',
  organizations: [
    { organizationId: '410000000001', displayName: 'terra-lab.example', canCreateProjects: true },
    { organizationId: '410000000002', displayName: 'hydro-institute.example', canCreateProjects: false },
    { organizationId: '410000000003', displayName: 'open-geo.example', canCreateProjects: true },
  ],
  resourceTree: [
    {
      key: 'organizations/410000000001', displayName: 'terra-lab.example', canCreateProjects: true,
      children: [
        {
          key: 'folders/520000000011', displayName: 'Remote Sensing', canCreateProjects: true,
          children: [
            { key: 'folders/520000000111', displayName: 'Sentinel Archive', canCreateProjects: true },
            { key: 'folders/520000000112', displayName: 'Restricted Imagery', canCreateProjects: false },
          ],
        },
        { key: 'folders/520000000012', displayName: 'Finance', canCreateProjects: false },
      ],
    },
    {
      key: 'organizations/410000000002', displayName: 'hydro-institute.example', canCreateProjects: false,
      children: [{ key: 'folders/520000000021', displayName: 'Flood Models', canCreateProjects: true }],
    },
    { key: 'organizations/410000000003', displayName: 'open-geo.example', canCreateProjects: true },
  ],
  activeParent: 'folders/520000000011',
}
