import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/api-error";
import type { CloudApi } from "../../api/cloud-types";
import { createAppStore } from "../../store/app-store";
import { fakeClient } from "../../test/fake-client";
import { encryptedDataVariables, missingEncryptionKeyText, writeSyncOverrides } from "./sync-overrides";

const key = `1::1::${"a".repeat(64)}::${"b".repeat(32)}`;
const other = { env: { KEEP: "1" }, env_merge_strategy: "replace", args: ["-v"], args_merge_strategy: "merge" };

function setUp(storedOverrides: () => Promise<Record<string, unknown>>) {
  const engine = fakeClient();
  engine.getServiceOverrides.mockImplementation(storedOverrides as never);
  const cloud: CloudApi = {
    signIn: vi.fn(),
    listOrganizations: vi.fn(),
    createSyncClient: vi.fn(async () => ({ id: "client-1", organization: "org-1" })),
  };
  const store = createAppStore(engine);
  const write = (encryptionKey?: string) =>
    writeSyncOverrides({
      store, cloud, token: "tok", organization: { id: "org-1", name: "Acme", type: "clinic" },
      syncServer: "https://sync.example.com", encryptionKey, newId: () => "instance-21-characters",
    });
  return { engine, cloud, write };
}

const written = (engine: ReturnType<typeof fakeClient>) => (engine.setServiceOverrides.mock.calls[0] as unknown[] | undefined)?.[0];

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

describe("writing the sync credentials", () => {
  it("replaces only the sync entry of the overrides the engine holds now", async () => {
    const { engine, cloud, write } = setUp(async () => ({ other, tolvad: { env: { SYNC_KEY: "old", STALE: "x" } } }));
    await write();
    expect(cloud.createSyncClient).toHaveBeenCalledWith("org-1", "tok");
    expect(written(engine)).toEqual({
      other,
      tolvad: {
        env: { SYNC_KEY: "client-1", SYNC_ORGANIZATION: "org-1", SYNC_REMOTE_URI: "https://sync.example.com", SYNC_INSTANCE_ID: "instance-21-characters" },
        env_merge_strategy: "merge",
        args: [],
        args_merge_strategy: "merge",
      },
    });
  });

  it("with no overrides stored (404) writes the sync entry alone, with the encryption key five times", async () => {
    const { engine, write } = setUp(async () => {
      throw new ApiError(404, "Resource not found", undefined, "/api/services/overrides");
    });
    await write(key);
    const overrides = written(engine) as Record<string, { env: Record<string, string> }>;
    expect(Object.keys(overrides)).toEqual(["tolvad"]);
    expect(Object.keys(overrides.tolvad!.env)).toHaveLength(9);
    for (const variable of encryptedDataVariables) expect(overrides.tolvad!.env[variable]).toBe(key);
  });

  it.each([
    ["the stored overrides cannot be read", async () => Promise.reject(new ApiError(500, "Server error", "disk", "/api/services/overrides")), key, "Server error"],
    ["the build's key is empty", async () => ({ other }), "", missingEncryptionKeyText],
    ["the build's key is malformed", async () => ({ other }), "1:1:abc", missingEncryptionKeyText],
  ])("writes nothing and creates no sync client when %s", async (_case, stored, encryptionKey, message) => {
    const { engine, cloud, write } = setUp(stored);
    await expect(write(encryptionKey)).rejects.toThrow(message);
    expect(cloud.createSyncClient).not.toHaveBeenCalled();
    expect(engine.setServiceOverrides).not.toHaveBeenCalled();
  });
});
