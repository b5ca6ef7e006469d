import type { CloudApi, Organization } from "../../api/cloud-types";
import type { ServiceOverride } from "../../api/types";
import { newInstanceId } from "../../lib/instance-id";
import { syncServiceName } from "../../lib/route-decision";
import { isSyncEncryptionKey } from "../../lib/sync-encryption-key";
import type { AppStore } from "../../store/app-store";

export const encryptedDataVariables = [
  "ENC_BILLING_INVOICES",
  "ENC_BILLING_ITEMS",
  "ENC_BILLING_PAYMENTS",
  "ENC_MEDICAL_RECORDS",
  "ENC_PERSONAL_DETAILS",
] as const;

export const missingEncryptionKeyText = "This build has no valid sync encryption key; sync cannot be set up from here";

export interface SyncOverridesInput {
  store: AppStore;
  cloud: CloudApi;
  token: string;
  organization: Organization;
  syncServer: string;
  // Only the dashboard's dialog writes the encryption variables; undefined leaves them out.
  encryptionKey?: string;
  newId?: () => string;
}

// Creates the device's sync client and stores its credentials as the sync service's overrides.
// The stored overrides are read first and written back with only the sync entry replaced: the
// engine replaces the whole map with each write, and other services' entries must survive.
export async function writeSyncOverrides({ store, cloud, token, organization, syncServer, encryptionKey, newId = newInstanceId }: SyncOverridesInput) {
  if (encryptionKey !== undefined && !isSyncEncryptionKey(encryptionKey)) throw new Error(missingEncryptionKeyText);
  const stored = await store.getState().readServiceOverrides();
  const client = await cloud.createSyncClient(organization.id, token);
  const env: Record<string, string> = {
    SYNC_KEY: client.id,
    SYNC_ORGANIZATION: client.organization,
    SYNC_REMOTE_URI: syncServer,
    SYNC_INSTANCE_ID: newId(),
  };
  if (encryptionKey !== undefined) for (const variable of encryptedDataVariables) env[variable] = encryptionKey;
  const entry: ServiceOverride = { env, env_merge_strategy: "merge", args: [], args_merge_strategy: "merge" };
  await store.getState().updateServiceOverrides({ ...stored, [syncServiceName]: entry });
}
