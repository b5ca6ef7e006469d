import { isRecord } from "../lib/is-record";
import { idText, readJson, refusalText, text } from "./cloud-answer";
import type { CloudApi, Organization, SignInResult, SyncClient } from "./cloud-types";
import type { FetchFunction } from "./request";

// A cloud request that never answers must not leave the set-up busy for good.
export const cloudRequestTimeoutMs = 30_000;

interface CloudRequest {
  method: "GET" | "POST";
  token?: string;
  body?: unknown;
}

// The vendor's cloud API at the address of the set-up's "API Server" field. The password and
// the token pass through and are never kept or logged here.
export class CloudApiClient implements CloudApi {
  private readonly base: string;

  constructor(base: string, private readonly fetchImpl: FetchFunction = (input, init) => globalThis.fetch(input, init)) {
    this.base = base.trim().replace(/\/+$/, "");
  }

  private async send(path: string, { method, token, body }: CloudRequest): Promise<Response> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (token === undefined) headers.Accept = "application/json";
    else headers.Authorization = `Bearer ${token}`;
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, cloudRequestTimeoutMs);
    try {
      return await this.fetchImpl(this.base + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: controller.signal,
      });
    } catch (failure) {
      if (timedOut) throw new Error("The cloud API did not answer in time");
      throw failure;
    } finally {
      clearTimeout(timer);
    }
  }

  async signIn(email: string, password: string): Promise<SignInResult> {
    const response = await this.send("/auth/sign-in/email", { method: "POST", body: { email, password } });
    if (!response.ok) throw new Error(await refusalText(response, "Authentication failed"));
    const answer = await readJson(response);
    const user = isRecord(answer) && isRecord(answer.user) ? answer.user : undefined;
    const userId = idText(user?.id);
    if (!user || userId === undefined) throw new Error("Invalid authentication response");
    const token = isRecord(answer) ? answer.token : undefined;
    if (typeof token !== "string" || token === "") throw new Error("Authentication token not received");
    return { user: { id: userId, email: text(user.email), name: text(user.name) }, token };
  }

  async listOrganizations(userId: string, token: string): Promise<Organization[]> {
    const path = `/organization-members?uid=${encodeURIComponent(userId)}&$expand=organization`;
    const response = await this.send(path, { method: "GET", token });
    if (!response.ok) throw new Error(`Failed to fetch organizations: ${response.statusText}`);
    const answer = await readJson(response);
    if (!isRecord(answer) || !Array.isArray(answer.data)) throw new Error("Invalid organizations response");
    return answer.data.flatMap((membership: unknown) => {
      const organization = isRecord(membership) ? membership.organization : undefined;
      if (!isRecord(organization)) return [];
      const id = idText(organization.id);
      if (id === undefined) return [];
      return [{
        id,
        name: text(organization.name),
        type: text(organization.type),
        description: text(organization.description) || undefined,
        picUrl: text(organization.picUrl) || undefined,
      }];
    });
  }

  async createSyncClient(organizationId: string, token: string): Promise<SyncClient> {
    const response = await this.send("/system-varnlofts", { method: "POST", token, body: { organization: organizationId } });
    if (!response.ok) throw new Error(await refusalText(response, "Failed to create varnloft client"));
    const answer = await readJson(response);
    const id = isRecord(answer) ? idText(answer.id) : undefined;
    const organization = isRecord(answer) ? idText(answer.organization) : undefined;
    if (id === undefined || organization === undefined) throw new Error("Invalid varnloft client response");
    return { id, organization };
  }
}
