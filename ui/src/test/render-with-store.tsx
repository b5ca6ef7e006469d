import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import type { AppStore } from "../store/app-store";
import { StoreProvider } from "../store/store-context";

export function renderWithStore(store: AppStore, ui: ReactNode, path = "/") {
  return render(
    <StoreProvider store={store}>
      <MemoryRouter initialEntries={[path]}>{ui}</MemoryRouter>
    </StoreProvider>,
  );
}
