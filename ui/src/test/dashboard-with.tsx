import type { ServiceInstance } from "../api/types";
import { DashboardPage } from "../pages/dashboard/DashboardPage";
import { createAppStore } from "../store/app-store";
import { fakeClient } from "./fake-client";
import { renderWithStore } from "./render-with-store";

// The dashboard over a fake engine listing `services`, once the store has fetched what it shows.
export async function dashboardWith(services: ServiceInstance[]) {
  const client = fakeClient(services);
  const store = createAppStore(client);
  await store.getState().fetchServices();
  await store.getState().fetchOrchestratorStatus();
  renderWithStore(store, <DashboardPage />);
  return { client, store };
}
