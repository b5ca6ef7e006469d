import { lazy, Suspense, useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import type { FetchFunction } from "./api/request";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { Footer } from "./components/Footer";
import { InvalidAnswerGuard } from "./components/InvalidAnswerGuard";
import { NotFound } from "./components/NotFound";
import { Spinner } from "./components/Spinner";
import { useEngineReady } from "./components/useEngineReady";
import type { AppStore } from "./store/app-store";
import { StoreProvider } from "./store/store-context";

const loadDashboardRoute = () => import("./pages/dashboard/DashboardRoute");
const DashboardRoute = lazy(loadDashboardRoute);
const SettingsPage = lazy(() => import("./pages/settings/SettingsPage"));
const ConfigurePage = lazy(() => import("./pages/configure/ConfigurePage"));

export interface AppProps {
  store: AppStore;
  apiBase: string;
  insideShell: boolean;
  fetchImpl: FetchFunction;
}

function StartingScreen() {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-3 text-gray-600">
      <Spinner className="h-8 w-8" />
      Starting Corvane service...
    </div>
  );
}

function PageFallback() {
  return (
    <div className="flex min-h-[60vh] items-center justify-center">
      <Spinner className="h-8 w-8" />
    </div>
  );
}

// The frame: waits for the engine, starts the store once, hosts the pages and the toasts.
export function App({ store, apiBase, insideShell, fetchImpl }: AppProps) {
  const ready = useEngineReady(apiBase, fetchImpl);
  // The dashboard is the first page nearly always: fetch its code while the engine starts.
  useEffect(() => {
    void loadDashboardRoute();
  }, []);
  useEffect(() => {
    if (ready) void store.getState().initialize();
  }, [ready, store]);
  useEffect(() => () => store.getState().cleanup(), [store]);

  if (insideShell && !ready) return <StartingScreen />;
  return (
    <StoreProvider store={store}>
      <BrowserRouter>
        <div className="flex min-h-screen flex-col bg-gray-50 text-gray-900">
          <ErrorBoundary>
            <div className="flex-1">
              <InvalidAnswerGuard>
                <Suspense fallback={<PageFallback />}>
                  <Routes>
                    <Route path="/" element={<DashboardRoute />} />
                    <Route path="/settings" element={<SettingsPage />} />
                    <Route path="/configure" element={<ConfigurePage />} />
                    <Route path="*" element={<NotFound />} />
                  </Routes>
                </Suspense>
              </InvalidAnswerGuard>
            </div>
            <Footer />
          </ErrorBoundary>
        </div>
        {/* Above the footer, whose Settings link must stay reachable while a toast shows. */}
        <Toaster position="bottom-right" duration={4000} visibleToasts={3} richColors
          offset={{ bottom: 64, right: 24 }} mobileOffset={{ bottom: 56, left: 16, right: 16 }} />
      </BrowserRouter>
    </StoreProvider>
  );
}
