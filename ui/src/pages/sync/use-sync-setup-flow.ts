import { useCallback, useRef, useState } from "react";
import { toast } from "sonner";
import { CloudApiClient } from "../../api/cloud-api-client";
import type { CloudApi, CloudUser, Organization } from "../../api/cloud-types";
import { cloudApiUrl } from "../../config/build-settings";
import { apiServerProblem, deriveSyncServer } from "../../lib/sync-server";
import { useAppStoreApi } from "../../store/store-context";
import { writeSyncOverrides } from "./sync-overrides";

export type SyncStep = "login" | "select-org" | "configuring";

// Memory only: the token and user go when the page or dialog goes.
export interface SyncFlowState {
  step: SyncStep;
  user: CloudUser | null;
  token: string | null;
  organizations: Organization[];
  selected: Organization | null;
  busy: boolean;
  error: string | null;
  // The sign-in was refused before sending because of the API server field.
  apiServerRefused: boolean;
  apiServer: string;
  syncServer: string;
}

export type CloudFor = (apiServer: string) => CloudApi;

export const defaultCloudFor: CloudFor = (apiServer) => new CloudApiClient(apiServer);

export interface SyncFlowOptions {
  defaultApiServer: string;
  cloudFor?: CloudFor;
  encryptionKey?: string;
  // What follows a saved configuration: the page starts services and leaves, the dialog closes.
  finish(organization: Organization): Promise<void>;
}

export function initialFlowState(apiServer: string): SyncFlowState {
  return {
    step: "login",
    user: null,
    token: null,
    organizations: [],
    selected: null,
    busy: false,
    error: null,
    apiServerRefused: false,
    apiServer,
    syncServer: deriveSyncServer(apiServer),
  };
}

const messageOf = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : fallback;

export function useSyncSetupFlow({ defaultApiServer, cloudFor = defaultCloudFor, encryptionKey, finish }: SyncFlowOptions) {
  const store = useAppStoreApi();
  const [state, setState] = useState(() => initialFlowState(defaultApiServer));
  const update = useCallback((change: Partial<SyncFlowState>) => setState((was) => ({ ...was, ...change })), []);
  // Guards against a second submit arriving before the busy flag has rendered.
  const running = useRef(false);

  const run = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    try {
      await work();
    } finally {
      running.current = false;
      update({ busy: false });
    }
  };

  const setApiServer = (apiServer: string) =>
    update({ apiServer, syncServer: deriveSyncServer(apiServer), apiServerRefused: false });
  const setSyncServer = (syncServer: string) => update({ syncServer });

  const signIn = (email: string, password: string) =>
    run(async () => {
      // Refused before anything is sent: no address would post the password to the page's own
      // origin, and one the page's policy blocks would only fail as "Failed to fetch".
      const problem = apiServerProblem(state.apiServer, cloudApiUrl);
      if (problem) {
        update({ error: problem, apiServerRefused: true });
        return;
      }
      update({ busy: true, error: null, apiServerRefused: false });
      try {
        const cloud = cloudFor(state.apiServer);
        const { user, token } = await cloud.signIn(email.trim(), password);
        const organizations = await cloud.listOrganizations(user.id, token);
        if (organizations.length === 0) {
          update({ error: "No organizations found for this account" });
          return;
        }
        update({
          step: "select-org",
          user,
          token,
          organizations,
          selected: organizations.length === 1 ? organizations[0]! : null,
        });
      } catch (failure) {
        const message = messageOf(failure, "Login failed");
        update({ error: message });
        toast.error(message);
      }
    });

  const configure = () =>
    run(async () => {
      const { selected, token, syncServer, apiServer } = state;
      if (!selected || !token) return;
      update({ busy: true, error: null, step: "configuring" });
      try {
        await writeSyncOverrides({ store, cloud: cloudFor(apiServer), token, organization: selected, syncServer, encryptionKey });
        toast.success("Sync configuration saved");
        await finish(selected);
      } catch (failure) {
        const message = messageOf(failure, "Configuration failed");
        update({ error: message, step: "select-org" });
        toast.error(message);
      }
    });

  const select = (organization: Organization) => update({ selected: organization });
  const back = () => update({ step: "login", organizations: [], selected: null, error: null });

  return { state, setApiServer, setSyncServer, signIn, select, back, configure };
}

export type SyncFlow = ReturnType<typeof useSyncSetupFlow>;
