// Records of the vendor's cloud API, as far as the sync set-up relies on them.
export interface CloudUser {
  id: string;
  email: string;
  name: string;
}

export interface SignInResult {
  user: CloudUser;
  token: string;
}

export interface Organization {
  id: string;
  name: string;
  type: string;
  description?: string;
  picUrl?: string;
}

export interface SyncClient {
  id: string;
  organization: string;
}

export interface CloudApi {
  signIn(email: string, password: string): Promise<SignInResult>;
  listOrganizations(userId: string, token: string): Promise<Organization[]>;
  createSyncClient(organizationId: string, token: string): Promise<SyncClient>;
}
